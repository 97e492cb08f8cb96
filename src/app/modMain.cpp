#include "modMain.h"

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include "AppPath.h"
#include "IUiServices.h"
#include "VelError.h"
#include "clsHeadlessUiServices.h"
#include "clsInstanceChannel.h"
#include "clsQtUiServices.h"
#include "clsSingleInstance.h"
#include "clsStoreOperation.h"
#include "modCommandLine.h"
#include "modProtectedFiles.h"
#include "modStoreUnit.h"
#include "modTranslations.h"

namespace modMain {

namespace {

bool isBlank(QChar ch)
{
    return ch == QLatin1Char(' ') || ch == QLatin1Char('\t');
}

// Runs one step; an error it raises is swallowed, its description kept in *error, and the
// step counts as not done.
template <class Step> bool runStep(Step &&step, QString *error)
{
    try {
        step();
        return true;
    } catch (const VelError &e) {
        *error = e.Description();
    } catch (const std::exception &e) {
        *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        *error = QCoreApplication::translate("modMain", "an unexpected error occurred");
    }
    return false;
}

void reportLine(const QString &line)
{
    std::fprintf(stderr, "velconfig: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString orIfEmpty(const QString &text, const QString &fallback)
{
    return text.isEmpty() ? fallback : text;
}

// "export to FILE failed: REASON" / "import from FILE failed: REASON"; the store's words in the
// reason in the user's language too.
QString failureLine(const QString &word, const QString &file, const QString &reason)
{
    return (word == u"export" ? QCoreApplication::translate("modMain", "export to %1 failed: %2")
                              : QCoreApplication::translate("modMain", "import from %1 failed: %2"))
        .arg(file, modTranslations::LocalStoreReason(reason, {StorePath()}));
}

// Runs a transfer or save as one step; when it is not done, *reason says why: the
// controller's own words, else fallback, or the error it raised.
bool runTransfer(const std::function<bool(QString *)> &transfer, const QString &fallback,
                 QString *reason)
{
    bool bDone = false;
    runStep(
        [&] {
            QString why;
            bDone = transfer(&why);
            if (!bDone)
                *reason = orIfEmpty(why, fallback);
        },
        reason);
    return bDone;
}

QtMessageHandler g_previousMessageHandler = nullptr;

// Qt's platform start-up warns on stderr when XDG_RUNTIME_DIR is unset (cron, su, sudo); the
// stderr of a headless run is for the lines that say what went wrong, so that noise goes.
void quietRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context,
                               const QString &message)
{
    if (message.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR"))
        return;
    if (g_previousMessageHandler) {
        g_previousMessageHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        std::fflush(stderr);
    }
}

// What a headless import is recorded as in the store's history: "velconfig import", or with
// the caller a script names in VELCONFIG_CALLER, "velconfig import (vel.config.vel_settings)".
// The caller's text stays a label inside that frame: one printable line of bounded length.
QString importProgram()
{
    constexpr qsizetype kMaxCallerLength = 64;
    QString caller;
    for (const char32_t c : qEnvironmentVariable("VELCONFIG_CALLER").trimmed().toUcs4())
        caller += QChar::isPrint(c) ? QString::fromUcs4(&c, 1) : QStringLiteral("?");
    if (caller.size() > kMaxCallerLength)
        caller = caller.left(kMaxCallerLength - 3) + QStringLiteral("...");
    return caller.isEmpty() ? QStringLiteral("velconfig import")
                            : QStringLiteral("velconfig import (%1)").arg(caller);
}

QString unknownCommandLine(const QString &word)
{
    return QCoreApplication::translate("modMain",
                                       "unknown command \"%1\" (use export FILE or import FILE)")
        .arg(word);
}

int runInteractive(QApplication &app, const MainWindowFactory &factory)
{
    clsQtUiServices services;
    UiServicesScope scope(&services);
    SetStoreWriter(QStringLiteral("velconfig"));
    std::unique_ptr<IMainWindow> frm;
    // A later launch knocks here instead of starting, also while the load shows a box.
    clsInstanceChannel channel;
    QObject::connect(&channel, &clsInstanceChannel::ActivationRequested, [&frm] {
        if (frm)
            frm->Activate();
    });
    channel.Listen();
    QString error;
    if (!runStep(
            [&] {
                frm = factory();
                if (!frm)
                    throw VelError(QCoreApplication::translate(
                        "modMain", "The main window could not be created."));
                frm->Show();
            },
            &error)) {
        UiServices().MsgBox(error, MsgButtons::OK, MsgIcon::Exclamation);
        // A window that failed to show leaves nothing to close: waiting for it would never end.
        return 1;
    }
    const int code = app.exec();
    frm.reset();
    return code;
}

} // namespace

int16_t ParseCommandLine(ArgSlots &strArgs, const QString &text)
{
    enum class State { Between, Plain, Quoted };
    State state = State::Between;
    // The slot is opened before its first character; a run that ends between arguments
    // closes it again below.
    int slot = text.isEmpty() ? 0 : 1;
    for (const QChar ch : text) {
        bool endsArgument = false;
        switch (state) {
        case State::Between:
            if (ch == QLatin1Char('"')) {
                state = State::Quoted;
            } else if (!isBlank(ch)) {
                state = State::Plain;
                strArgs[slot] += ch;
            }
            break;
        case State::Plain:
            if (isBlank(ch))
                endsArgument = true;
            else
                strArgs[slot] += ch;
            break;
        case State::Quoted:
            if (ch == QLatin1Char('"'))
                endsArgument = true;
            else
                strArgs[slot] += ch;
            break;
        }
        if (endsArgument) {
            if (slot == 3)
                break;
            ++slot;
            state = State::Between;
        }
    }
    if (state == State::Between)
        --slot;
    return static_cast<int16_t>(slot > 0 ? slot : 0);
}

QString RebuildCommandLine(const QStringList &args)
{
    QStringList parts;
    for (const QString &arg : args) {
        const bool needsQuotes =
            arg.isEmpty() || arg.contains(QLatin1Char(' ')) || arg.contains(QLatin1Char('\t'));
        parts << (needsQuotes ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
    }
    return parts.join(QLatin1Char(' '));
}

int16_t SlotsFromArguments(ArgSlots &strArgs, const QStringList &args)
{
    const int16_t count = ParseCommandLine(strArgs, RebuildCommandLine(args));
    QStringList tokens;
    for (int i = 1; i <= count; ++i)
        tokens << strArgs[i];
    const QStringList given = args.mid(0, 3);
    if (tokens == given)
        return count;
    // A quote inside an argument cannot always be written back into the text: the arguments as
    // given stand, so that a quote in a file name never turns one command line into another.
    strArgs = ArgSlots();
    for (int i = 0; i < given.size(); ++i)
        strArgs[i + 1] = given.at(i);
    return static_cast<int16_t>(given.size());
}

QString FolderWithSeparator(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString ExecutableFolder(const char *argv0)
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    QString exe = self.isSymLink() ? self.symLinkTarget() : QString();
    if (exe.isEmpty() && argv0)
        exe = QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
    return FolderWithSeparator(QFileInfo(exe).absolutePath());
}

int RunHeadless(const ArgSlots &strArgs, const ControllerFactory &factory)
{
    const QString word = strArgs[1].toLower();
    const QString file = strArgs[2];
    bool outcome = false;
    QString error;
    // The load, the transfer and the save wait for other programs' locks 5 s in all.
    const clsStoreOperation operation;
    QString note;
    std::unique_ptr<IVelConfigController> frm;

    const bool loaded = runStep(
        [&] {
            frm = factory();
            if (!frm)
                throw VelError(
                    QCoreApplication::translate("modMain", "the controller could not be created"));
            // The controller reports a store it could not read with a box and goes on.
            QString why;
            if (!frm->Load(&why, &note))
                throw VelError(orIfEmpty(
                    why, QCoreApplication::translate("modMain", "the store could not be read")));
        },
        &error);

    if (!modCommandLine::IsTransferWord(word)) {
        reportLine(unknownCommandLine(strArgs[1]));
    } else if (!loaded || (word == u"export" && !note.isEmpty())) {
        // A model that was only partly read must not be exported, nor saved after an import;
        // nor exported with a stored value that no import would take back.
        reportLine(failureLine(
            word, file,
            QCoreApplication::translate("modMain", "the settings could not be loaded: %1")
                .arg(loaded ? note : error)));
    } else if (word == u"export") {
        QString reason;
        outcome = runTransfer(
            [&](QString *why) { return frm->ExportFile(file, why); },
            QCoreApplication::translate("modMain", "the file could not be written"), &reason);
        if (!outcome)
            reportLine(failureLine(word, file, reason));
    } else {
        // The store an administrator repairs with a known-good file.
        if (!note.isEmpty())
            reportLine(QCoreApplication::translate(
                           "modMain", "note: %1; the import writes the file's value over it")
                           .arg(note));
        QString reason;
        if (!runTransfer([&](QString *why) { return frm->ImportFile(file, true, why); },
                         QCoreApplication::translate("modMain", "the file could not be read"),
                         &reason)) {
            reportLine(failureLine(word, file, reason));
        } else {
            // Not an error (an import changes only what is installed), but a script must learn
            // that part of its file went nowhere.
            const QStringList skipped = frm->SkippedProviders();
            if (!skipped.isEmpty())
                reportLine(QCoreApplication::translate(
                               "modMain", "note: not installed on this host, skipped: %1")
                               .arg(QLatin1Char('"') + skipped.join(QStringLiteral("\", \"")) +
                                    QLatin1Char('"')));
            // A save that raises is a failed save: the import must not count as done.
            SetStoreWriter(importProgram(), qEnvironmentVariable("VELCONFIG_COMMENT"), -1, true);
            outcome = runTransfer(
                [&](QString *why) { return frm->SaveVelConfig(why); },
                QCoreApplication::translate("modMain", "the store refused the write"), &reason);
            if (!outcome)
                reportLine(
                    failureLine(word, file,
                                QCoreApplication::translate(
                                    "modMain", "the settings could not be saved to the store: %1")
                                    .arg(reason)));
            // Asked for by a script, which reads the line: so in no language but this one, and
            // none for an import that changed nothing.
            else if (qEnvironmentVariable("VELCONFIG_REPORT_REVISION") == u"1" &&
                     frm->SavedRevision() > 0)
                reportLine(
                    QStringLiteral("note: recorded as revision %1").arg(frm->SavedRevision()));
        }
    }

    if (frm)
        runStep([&] { frm->Unload(); }, &error);
    runStep([&] { frm.reset(); }, &error);
    return outcome ? 0 : 1;
}

int VelMain(int argc, char **argv, const ControllerFactory &controllers,
            const MainWindowFactory &windows)
{
    g_strAppPath = ExecutableFolder(argc > 0 ? argv[0] : nullptr);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    modCommandLine::clsToolkitOptions toolkit;
    args = modCommandLine::WithoutToolkitOptions(args, &toolkit);
    if (modCommandLine::AnswerInfoOption(args))
        return 0;
    // Before the lock and before any window: a script's mistake ends here, never in a window.
    if (const QString usage = modCommandLine::UsageError(args, toolkit); !usage.isEmpty()) {
        reportLine(usage);
        const QByteArray text = modCommandLine::UsageText().toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
        return 1;
    }
    ArgSlots strArgs;
    const int16_t count = SlotsFromArguments(strArgs, args);
    const bool headless = count == 2;
    // No export may write over the store this program reads.
    modProtectedFiles::ProtectStore(StorePath());

    // A headless run needs no GUI at all: no display, no platform plugin, and the file argument
    // is data, not a toolkit option. Its lines mirror the window's boxes, so they speak the
    // window's language, from the first one on.
    int coreArgc = 1;
    std::unique_ptr<QCoreApplication> ownCore;
    if (headless) {
        g_previousMessageHandler = qInstallMessageHandler(quietRuntimeFolderWarning);
        if (!QCoreApplication::instance())
            ownCore = std::make_unique<QCoreApplication>(coreArgc, argv);
        modTranslations::InstallTranslations(*QCoreApplication::instance());
    }
    const auto headlessEnd = [&](int code) {
        qInstallMessageHandler(g_previousMessageHandler);
        return code;
    };

    clsSingleInstance instance;
    if (!instance.Acquire()) {
        if (!headless) {
            clsInstanceChannel::RequestActivation(); // the running window comes to the front
            return 0;
        }
        // A script must not read "done" from a transfer that never ran.
        const QString word = strArgs[1].toLower();
        reportLine(modCommandLine::IsTransferWord(word)
                       ? failureLine(word, strArgs[2],
                                     QCoreApplication::translate(
                                         "modMain", "another copy of VelConfig is running"))
                       : unknownCommandLine(strArgs[1]));
        return headlessEnd(1);
    }

    if (headless) {
        clsHeadlessUiServices services;
        UiServicesScope scope(&services);
        return headlessEnd(RunHeadless(strArgs, controllers));
    }

    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) {
        if (!modCommandLine::CanShowWindow(toolkit, QProcessEnvironment::systemEnvironment())) {
            reportLine(modCommandLine::NoDisplayLine());
            return 1;
        }
        modCommandLine::GuardPlatformStart(
            [&] { ownApp = std::make_unique<QApplication>(argc, argv); });
    }
    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        reportLine(QStringLiteral("the window cannot be shown without a desktop application"));
        return 1;
    }
    modTranslations::InstallTranslations(
        *app); // the user's language where one ships; English otherwise
    // Wayland matches the window to the installed desktop entry, and so its icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vel.VelConfig"));
    return runInteractive(*app, windows);
}

} // namespace modMain
