#include "modTranslations.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QList>
#include <QTranslator>

namespace modTranslations {

namespace {

const QString kTranslatorName = QStringLiteral("velconfigTranslator");

// What reasons about the store are made of: the window's words, with %1 for the store's path
// (English where velconfig-helper made them, having no translation), and the store's own texts,
// always English, each followed by " (store PATH)".
struct Phrase
{
    const char *context;
    const char *source;
};

const Phrase kWindowPhrases[] = {
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController", "the settings store could not be read: ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController", "the settings store could not be read")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "; a new machine has none until the engine is registered: ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "register the engine (Action menu, as root), or load its registration with "
                       "\"sudo velreg import FILE.reg\"")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "the engine is not registered in it (store %1): ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "the engine is not registered in the store, so its settings have no place "
                       "there (store %1): register the engine (Action menu, as root), or load its "
                       "registration with \"sudo velreg import FILE.reg\", then reload")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "a key of the settings is missing from the store; reload them (store %1)")},
    {"clsVelConfigController", QT_TRANSLATE_NOOP("clsVelConfigController", " (store %1)")},
};

// The store's texts for its result codes (a number in %1), and two it gives in their place.
const char *const kStoreTexts[] = {
    QT_TRANSLATE_NOOP("clsSqliteStore", "the key or value does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the folder of the store does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "writing it needs administrator rights"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names a folder, not a file"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "this user may not read it"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store is on a read-only file system"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "not enough memory"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store needs an upgrade for this: an administrator "
                                        "must run \"velreg check\""),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the disk is full"),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store is busy (another program held it for longer than %1 seconds)"),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store file is too short to be a settings store: restore it from a "
                      "backup, or remove it to start an empty store"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store file does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store needs recovery from an interrupted write: an "
                                        "administrator must run \"velreg check\""),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store file could not be read or written (input/output error)"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the file is not a VelConfig settings store"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store was written by a later version of VelConfig, "
                                        "which this one cannot read"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the key has been deleted"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the change was undone because a step of it failed"),
};

// What the store says its path names in place of a file.
const char *const kStorePathKinds[] = {
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names a named pipe, not a file"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names a socket, not a file"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names a device, not a file"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names something other than a file"),
};

// Replaces in text each "BEFORE<digits>AFTER" of english by local with the digits for its %1.
QString swapWithNumber(const QString &text, const QString &english, const QString &local)
{
    const qsizetype at = english.indexOf(QLatin1String("%1"));
    const QString before = english.left(at);
    const QString after = english.mid(at + 2);
    QString result;
    qsizetype from = 0;
    qsizetype found = text.indexOf(before);
    while (found >= 0) {
        qsizetype end = found + before.size();
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        if (end > found + before.size() && QStringView(text).mid(end).startsWith(after)) {
            result += text.mid(from, found - from) +
                      local.arg(text.mid(found + before.size(), end - found - before.size()));
            from = end + after.size();
            found = text.indexOf(before, from);
        } else {
            found = text.indexOf(before, found + 1);
        }
    }
    return result + text.mid(from);
}

QString withPath(const QString &text, const QString &path)
{
    return text.contains(QLatin1String("%1")) ? text.arg(path) : text;
}

} // namespace

bool InstallTranslations(QCoreApplication &app, const QLocale &locale)
{
    // A second call (a test starting the program again) replaces what the first installed.
    for (QTranslator *previous : app.findChildren<QTranslator *>(kTranslatorName)) {
        QCoreApplication::removeTranslator(previous);
        delete previous;
    }
    // The translators live as long as the application, which owns them.
    auto *own = new QTranslator(&app);
    own->setObjectName(kTranslatorName);
    if (!own->load(locale, QStringLiteral("velconfig"), QStringLiteral("_"),
                   QStringLiteral(":/i18n"))) {
        delete own;
        return false;
    }
    app.installTranslator(own);
    // Yes, No, Cancel and the file dialog come from Qt; without its file they stay English.
    auto *qt = new QTranslator(&app);
    qt->setObjectName(kTranslatorName);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    else
        delete qt;
    return true;
}

QString LocalStoreReason(QString reason, const QStringList &stores)
{
    QList<std::pair<QString, QString>> swaps;
    for (const QString &path : stores) {
        // A store text is always followed by " (store PATH)", which is the window's phrase too.
        const QString english = QStringLiteral(" (store %1)").arg(path);
        const QString local =
            QCoreApplication::translate("clsVelConfigController", " (store %1)").arg(path);
        for (const char *source : kStoreTexts) {
            const QString text = QString::fromUtf8(source);
            const QString translated = QCoreApplication::translate("clsSqliteStore", source);
            // The number the store put in (the seconds it waited) is kept.
            if (text.contains(QLatin1String("%1")))
                reason = swapWithNumber(reason, text + english, translated + local);
            else
                swaps.append({text + english, translated + local});
        }
        for (const char *source : kStorePathKinds)
            swaps.append({QString::fromUtf8(source) + english,
                          QCoreApplication::translate("clsSqliteStore", source) + local});
        for (const Phrase &phrase : kWindowPhrases)
            swaps.append(
                {withPath(QString::fromUtf8(phrase.source), path),
                 withPath(QCoreApplication::translate(phrase.context, phrase.source), path)});
    }
    // The longest first: a phrase inside a longer one goes with it.
    std::stable_sort(swaps.begin(), swaps.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[english, local] : swaps)
        reason.replace(english, local);
    return reason;
}

} // namespace modTranslations
