#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "IPrivilegedSave.h"
#include "IUiServices.h"
#include "IVelConfigView.h"
#include "clsEngineRef.h"
#include "clsNodesSerializer.h"
#include "clsRegKey.h"
#include "clsVelConfigController.h"
#include "clsVelConfigController_p.h"
#include "clsVelEngine.h"
#include "modPrivilegedSave.h"
#include "modStoreUnit.h"

using namespace clsVelConfigControllerPrivate;

bool clsVelConfigController::SaveVelConfig(QString *error)
{
    qint32 result = 0;
    return Save(&result, error);
}

bool clsVelConfigController::Save(qint32 *result, QString *error)
{
    bool saved = WriteSettings(true, result, error);
    if (!saved && *result == kStoreChangedMeanwhile) {
        // Another program wrote after the load: only the window's user may say to overwrite.
        if (!m_pView) {
            setError(error, QCoreApplication::translate(
                                "clsVelConfigController",
                                "the settings in the store were changed by another "
                                "program during the import (store %1)")
                                .arg(StorePath()));
            return false;
        }
        if (UiServices().MsgBox(
                QCoreApplication::translate("clsVelConfigController",
                                            "The settings in the store were changed by another "
                                            "program after they were loaded. Save your "
                                            "settings over them?"),
                MsgButtons::YesNo, MsgIcon::Question, MsgDefault::Second) != MsgResult::Yes) {
            *result = kSaveDeclined;
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "the user kept the other program's settings"));
            return false;
        }
        saved = WriteSettings(false, result, error);
    }
    if (saved) {
        if (m_pView) {
            m_pView->ShowProviderCheckMarks();
            m_pView->SelectFirstProvider();
        }
        g_bChanged = false;
    }
    return saved;
}

bool clsVelConfigController::WriteSettings(bool checkChanges, qint32 *result, QString *error)
{
    if (WriteModel(checkChanges, result, error))
        return true;
    // A desktop user who may not write the store saves through the privileged helper, which
    // asks polkit first; root, and a run without a window, write directly or not at all.
    if (*result != ERROR_ACCESS_DENIED || !m_pView || ::geteuid() == 0)
        return false;
    return SaveThroughHelper(checkChanges ? m_lLoadedChange : -1, result, error);
}

bool clsVelConfigController::SaveThroughHelper(qint64 loadedChange, qint32 *result, QString *error)
{
    // The helper is handed the settings file an export writes: it reads it with an import's
    // own rules and trusts nothing else of ours. In UTF-8, which holds every text the model
    // can, where the window's own file mode (Shift_JIS) does not.
    QTemporaryDir folder;
    const QString filePath = folder.filePath(QStringLiteral("settings.xml"));
    QString why;
    QFile file(filePath);
    const std::unique_ptr<clsNodesSerializer> utf8 = NewSerializer();
    utf8->SetUnicode(true);
    utf8->SetUTF8(true);
    if (!folder.isValid() || !utf8->SerializeFile(g_cEngine.Get(), filePath, &why) ||
        !file.open(QIODevice::ReadOnly)) {
        *result = kHelperSaveFailed;
        setError(error, why.isEmpty() ? file.errorString() : why);
        return false;
    }
    const QByteArray document = file.readAll();
    file.close();
    qint64 change = -1;
    qint32 helperResult = -1;
    m_pView->ShowSaveWaiting(true);
    const bool saved =
        PrivilegedSaver().Save(document, StorePath(), loadedChange, &change, &helperResult, &why);
    m_pView->ShowSaveWaiting(false);
    if (saved) {
        m_lLoadedChange = change;
        *result = 0;
        return true;
    }
    *result = helperResult == qint32(PrivilegedSave::Result::StoreChanged)  ? kStoreChangedMeanwhile
              : helperResult == qint32(PrivilegedSave::Result::Unreachable) ? kHelperUnreachable
                                                                            : kHelperSaveFailed;
    setError(error, why);
    return false;
}

bool clsVelConfigController::WriteModel(bool checkChanges, qint32 *result, QString *error)
{
    qint32 code = 0;
    qint64 before = -1;
    qint64 after = -1;
    m_lSavedRevision = 0;
    // No store to write into: a write unit would leave an empty store file behind, which no
    // program could read afterwards.
    if (m_bEngineUnregistered && StoreFileMissing())
        code = ERROR_FILE_NOT_FOUND;
    else
        RunStoreWork(
            QCoreApplication::translate("clsVelConfigController",
                                        "Writing the settings to the store (waiting up to 5 "
                                        "seconds while another program uses it)..."),
            [&] {
                clsStoreWriteUnit unit;
                code = unit.Begin();
                // Read inside the unit: no other writer's revision can be taken for this one.
                if (code == 0)
                    code = StoreChangeCounter(&before);
                if (code == 0 && checkChanges && m_lLoadedChange >= 0 && before != m_lLoadedChange)
                    code = kStoreChangedMeanwhile;
                if (code == 0 && !g_cEngine->WriteInfo(&code) && code == 0)
                    code = srValueNotWritten;
                if (code == 0)
                    code = unit.Commit(&after);
            });
    *result = code;
    if (code != 0) {
        if (code == ERROR_FILE_NOT_FOUND && m_bEngineUnregistered)
            setError(error,
                     QCoreApplication::translate(
                         "clsVelConfigController",
                         "the engine is not registered in the store, so its settings have no "
                         "place there (store %1): register the engine (Action menu, as root), "
                         "or load its registration with \"sudo velreg import FILE.reg\", then "
                         "reload")
                         .arg(StorePath()));
        else if (code == ERROR_FILE_NOT_FOUND)
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "a key of the settings is missing from the store; "
                                                 "reload them (store %1)")
                         .arg(StorePath()));
        else if (code != kStoreChangedMeanwhile)
            setError(error, StoreFailureText(code));
        return false;
    }
    m_lLoadedChange = after;
    // The counter moves only with a write that changed something, which records that revision.
    m_lSavedRevision = after != before ? after : 0;
    return true;
}
