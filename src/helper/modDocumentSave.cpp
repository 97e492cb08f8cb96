#include "modDocumentSave.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include <QSet>

#include "IVelConfigController.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsHelperUiServices.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modStoreUnit.h"

namespace {

using PrivilegedSave::Result;

// The document as a file of this process only, in memory: the import reads files, and nothing
// of the caller's ever reaches the disk or names a path.
class clsMemoryFile
{
public:
    explicit clsMemoryFile(const QByteArray &data)
        : m_lFd(::memfd_create("velconfig-document", MFD_CLOEXEC))
    {
        const char *p = data.constData();
        qsizetype left = data.size();
        while (m_lFd >= 0 && left > 0) {
            const ssize_t n = ::write(m_lFd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(m_lFd);
                m_lFd = -1;
                break;
            }
            p += n;
            left -= n;
        }
    }
    ~clsMemoryFile()
    {
        if (m_lFd >= 0)
            ::close(m_lFd);
    }
    clsMemoryFile(const clsMemoryFile &) = delete;
    clsMemoryFile &operator=(const clsMemoryFile &) = delete;

    bool IsValid() const { return m_lFd >= 0; }
    QString Path() const { return QStringLiteral("/proc/self/fd/%1").arg(m_lFd); }

private:
    int m_lFd;
};

QString orIfEmpty(const QString &text, const QString &fallback)
{
    return text.isEmpty() ? fallback : text;
}

Result fail(Result result, const QString &why, QString *error)
{
    if (error)
        *error = why;
    return result;
}

// The store's change counter now; -1 when it keeps none or cannot be read.
qint64 storeChange()
{
    const clsStoreReadUnit unit;
    qint64 lChange = -1;
    if (unit.Result() != 0 || StoreChangeCounter(&lChange) != 0)
        return -1;
    return lChange;
}

// The import finds a provider by ProgID and name: of two installed ones sharing both, the first
// would take the values of every entry naming them. "" when no two installed ones share both.
QString sharedIdentity()
{
    if (!g_cEngine->m_mapItem)
        return QString();
    const clsCollection &installed = *g_cEngine->m_mapItem;
    QSet<std::pair<QString, QString>> seen;
    for (qint32 i = 1; i <= installed.Count(); ++i) {
        const auto cProvider = installed.ItemAs<clsVelProvider>(i);
        if (!cProvider)
            continue;
        const std::pair<QString, QString> identity{cProvider->m_strProgID,
                                                   cProvider->m_strProvider};
        if (seen.contains(identity))
            return QStringLiteral("two installed providers have the ProgID \"%1\" and the name "
                                  "\"%2\", which the document cannot tell apart")
                .arg(identity.first, identity.second);
        seen.insert(identity);
    }
    return QString();
}

// What failed when a step raises an error: reading the store, reading the document, or
// writing the store.
struct Stage
{
    Result onError = Result::StoreFailed;
};

Result saveDocument(IVelConfigController &controller, clsHelperUiServices &ui,
                    const QString &strPath, qint64 lLoadedChange, qint64 *plChange, Stage &stage,
                    QString *error)
{
    QString why;
    // A stored value the window could not show is written over, as by any import.
    if (!controller.Load(&why, nullptr))
        return fail(Result::StoreFailed,
                    PrivilegedSave::SentReason(PrivilegedSave::Reason::StoreUnread, why), error);
    // Read after our load: a write in between shows as a change, never hides one, and one
    // after it is caught by the Save's own comparison.
    const qint64 lNow = lLoadedChange >= 0 ? storeChange() : -1;
    if (lNow >= 0 && lNow != lLoadedChange)
        return fail(Result::StoreChanged,
                    QStringLiteral("The settings were not saved: the settings in the store were "
                                   "changed by another program after they were loaded."),
                    error);
    ui.Clear();
    stage.onError = Result::DocumentRefused;
    const QString strShared = sharedIdentity();
    if (!strShared.isEmpty())
        return fail(Result::DocumentRefused,
                    QStringLiteral("The settings were not saved: %1.").arg(strShared), error);
    // Not silent: what the import would ask the user about (a provider that is not installed)
    // refuses the document instead of being skipped.
    const bool bImported = controller.ImportFile(strPath, false, &why);
    // The question's first line says what is wrong; the rest asks whether to go on, which
    // the caller's box (OK only) cannot answer.
    if (!ui.Questions().isEmpty())
        return fail(Result::DocumentRefused,
                    QStringLiteral("The settings were not saved: the document does not match "
                                   "the installed providers (%1).")
                        .arg(ui.Questions().constFirst().section(QStringLiteral("\r\n"), 0, 0)),
                    error);
    if (!bImported)
        return fail(Result::DocumentRefused,
                    QStringLiteral("The settings were not saved: %1.")
                        .arg(orIfEmpty(why, QStringLiteral("the document could not be read"))),
                    error);
    stage.onError = Result::StoreFailed;
    if (!controller.SaveVelConfig(&why))
        return fail(Result::StoreFailed,
                    PrivilegedSave::SentReason(
                        PrivilegedSave::Reason::StoreUnwritten,
                        orIfEmpty(why, QStringLiteral("the store refused the write"))),
                    error);
    *plChange = storeChange();
    return Result::Saved;
}

} // namespace

PrivilegedSave::Result SaveSettingsDocument(const QByteArray &document, qint64 lLoadedChange,
                                            qint64 *plChange, QString *error)
{
    *plChange = -1;
    const clsMemoryFile file(document);
    if (!file.IsValid())
        return fail(Result::StoreFailed,
                    QStringLiteral("The settings could not be saved: the document could not be "
                                   "held in memory."),
                    error);
    clsHelperUiServices ui;
    UiServicesScope scope(&ui);
    std::unique_ptr<IVelConfigController> controller;
    Stage stage;
    Result result = Result::StoreFailed;
    QString why;
    try {
        controller = CreateController();
        result = saveDocument(*controller, ui, file.Path(), lLoadedChange, plChange, stage, &why);
    } catch (const VelError &e) {
        result = stage.onError;
        why = QStringLiteral("The settings were not saved: %1").arg(e.Description());
    } catch (const std::exception &e) {
        result = stage.onError;
        why =
            QStringLiteral("The settings were not saved: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result = stage.onError;
        why = QStringLiteral("The settings were not saved: an unexpected error occurred.");
    }
    try {
        // The close query is answered No: nothing is written after the save.
        if (controller)
            controller->Unload();
        controller.reset();
    } catch (...) {
    }
    if (result != Result::Saved && error)
        *error = why;
    return result;
}
