/*
 * Separates Qt's options from the program's own words, answers help and version, and works out
 * whether a window can open. WithoutToolkitOptions strips Qt's options and records in
 * clsToolkitOptions what UsageError and CanShowWindow read later. The help, version and usage
 * functions look at the first entry of a list, so they expect the stripped one. CanShowWindow
 * judges by options and environment without connecting, so GuardPlatformStart covers the start
 * itself: it holds Qt's messages in a global list, then replays them or ends the process with one
 * line.
 */
#include "modCommandLine.h"

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QList>

#include "AppPath.h"
#include "modService.h"

namespace modCommandLine {

namespace {

// Qt's options as Qt 6 takes them (QCoreApplication, QGuiApplication, QApplication and the
// xcb platform). Qt takes the next argument of the first group even when there is none.
const QStringList kTakesNextAlways = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "geometry",      "title",  "icon",
};
// Given as the last argument, one of these has no value to take and WithoutToolkitOptions treats
// it as an unknown option.
const QStringList kTakesNextWhenThere = {
    "style", "stylesheet", "session", "qmljsdebugger", "display", "name", "visual",
};
const QStringList kFlags = {
    "reverse", "widgetcount", "testability", "nograb", "dograb", "qdebug", "qdevel",
};
// The value sits in the same argument, so nothing after it is consumed. The "=" is part of the
// prefix, which keeps "-stylefoo" an unknown option.
const QStringList kWithEquals = {"style=", "stylesheet=", "qmljsdebugger="};

// "-style" and "--style" alike, as Qt treats two leading dashes like one; "" for a non-option.
QString optionName(const QString &arg)
{
    // Two dashes must be tested first: the single-dash test also matches "--style" and would leave
    // "-style", which is in none of the lists.
    if (arg.startsWith(QLatin1String("--")))
        return arg.mid(2);
    if (arg.startsWith(QLatin1Char('-')))
        return arg.mid(1);
    return QString();
}

// Must name the same options as InfoOptionText, or one that is answered there would be recorded as
// unknown here.
bool isInfoOption(const QString &arg)
{
    return arg == u"--help" || arg == u"-h" || arg == u"--version";
}

bool startsWithAny(const QString &name, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

// Tells only that a display is named, not that a server answers there.
bool hasX11Display(const clsToolkitOptions &options, const QProcessEnvironment &env)
{
    return !options.m_strDisplay.isEmpty() || !env.value(QStringLiteral("DISPLAY")).isEmpty();
}

// libwayland-client connects to WAYLAND_SOCKET, WAYLAND_DISPLAY, or else "wayland-0" in the
// runtime folder.
bool hasWaylandCompositor(const QProcessEnvironment &env)
{
    if (!env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        !env.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty())
        return true;
    // Without the empty test an unset variable would make this look for "/wayland-0" in the root
    // folder.
    const QString runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0"));
}

const char kHelp[] =
    "Usage: velconfig                  open the settings window\n"
    "       velconfig export FILE      write the store's settings into the XML file FILE\n"
    "       velconfig import FILE      read the XML file FILE into the store (installed\n"
    "                                  providers only) and save it\n"
    "       velconfig --help           show this text\n"
    "       velconfig --version        show the version\n"
    "\n"
    "export and import need no display; they exit with 0 when done and with 1, saying\n"
    "why on stderr, when not. The command word is read without regard to case.\n"
    "\n"
    "import records its write as a revision of the store's history (velreg log) and in\n"
    "the system journal (journalctl VEL_REVISION=N).\n"
    "\n"
    "Environment:\n"
    "  VELCONFIG_STORE    the settings store (default /var/lib/vel/registry.db)\n"
    "  VELCONFIG_ENGINE   the engine executable used to register the engine\n"
    "                     (now %1)\n"
    "  VELCONFIG_COMMENT  the comment of the revision an import records\n"
    "  VELCONFIG_CALLER   a script's name for itself: the import is recorded as\n"
    "                     \"velconfig import (NAME)\"\n"
    "  VELCONFIG_REPORT_REVISION=1\n"
    "                     an import that wrote says \"velconfig: note: recorded as\n"
    "                     revision N\" on stderr\n"
    "\n"
    "Qt's own options (-style NAME, -platform NAME, -display NAME, -reverse, ...) are\n"
    "passed to Qt. See velconfig(1).\n";

QString helpText()
{
    // The text is built at each call because the engine path depends on g_strAppPath. "%1" in
    // kHelp is the place arg() fills, so any other percent sign followed by a digit there would be
    // taken for a place too.
    return QString::fromLatin1(kHelp).arg(QDir::cleanPath(EngineExecutablePath(g_strAppPath)));
}

QString versionText()
{
    return QStringLiteral("velconfig %1.%2.%3\n")
        .arg(VELCONFIG_VERSION_MAJOR)
        .arg(VELCONFIG_VERSION_MINOR)
        .arg(VELCONFIG_VERSION_PATCH);
}

// Owns copies of a message's parts, since the context Qt passes to a handler need not outlive the
// call.
struct clsHeldMessage
{
    QtMsgType m_type;
    QByteArray m_strCategory;
    QString m_strText;
};

QtMessageHandler g_previousHandler = nullptr;
QList<clsHeldMessage> g_heldMessages;

// Qt's start-up warns once per platform it tries ("could not connect to display :9") and then
// aborts: the warning is the reason the line gives.
void holdStartMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_heldMessages.append(
            {type, QByteArray(context.category ? context.category : ""), message});
        return;
    }
    // The first platform warning is given as the reason; with none held, reason stays empty and
    // NoDisplayLine puts in its general wording.
    QString reason;
    for (const clsHeldMessage &held : g_heldMessages) {
        if (held.m_strCategory.startsWith("qt.qpa")) {
            reason = held.m_strText;
            break;
        }
    }
    const QByteArray line = "velconfig: " + NoDisplayLine(reason).toLocal8Bit() + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    // Qt cannot go on from here; a dead holder's lock is taken over by the next run.
    std::_Exit(1);
}

} // namespace

bool IsTransferWord(const QString &word)
{
    return word.compare(QLatin1String("export"), Qt::CaseInsensitive) == 0 ||
           word.compare(QLatin1String("import"), Qt::CaseInsensitive) == 0;
}

QStringList WithoutToolkitOptions(const QStringList &args, clsToolkitOptions *taken)
{
    // Example: "-platform offscreen export a.xml" leaves "export", "a.xml" and sets m_strPlatform
    // to "offscreen".
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Everything after "--" is kept as it stands, so a name with a leading dash can follow;
        // the "--" itself is dropped.
        if (args[i] == u"--") {
            rest << args.mid(i + 1);
            break;
        }
        // "export -reverse" names a file, not Qt's flag.
        if (rest.size() == 1 && IsTransferWord(rest.first())) {
            rest << args[i];
            continue;
        }
        const QString name = optionName(args[i]);
        const bool hasNext = i + 1 < args.size();
        if (kTakesNextAlways.contains(name) || (kTakesNextWhenThere.contains(name) && hasNext)) {
            // A first-group option at the very end is still removed, with an empty value.
            const QString value = hasNext ? args[i + 1] : QString();
            // Qt, too, uses the last one given.
            if (taken && name == u"platform")
                taken->m_strPlatform = value;
            if (taken && name == u"display")
                taken->m_strDisplay = value;
            // Skips the value, so that in "-title -reverse" the second word is the title and not a
            // flag.
            if (hasNext)
                ++i;
        } else if (!kFlags.contains(name) && !startsWithAny(name, kWithEquals)) {
            // --help and --version are answered only in the first place.
            if (taken && !name.isEmpty() && taken->m_strUnknownOption.isEmpty() &&
                !(rest.isEmpty() && isInfoOption(args[i])))
                taken->m_strUnknownOption = args[i];
            // An unknown option stays in the list as well as being recorded. A lone "-" has an
            // empty name and so passes as a plain word.
            rest << args[i];
        }
    }
    return rest;
}

// An empty result means no error. The unknown option is reported before the arguments are counted,
// since it stays in the list and would otherwise show up as a wrong count.
QString UsageError(const QStringList &args, const clsToolkitOptions &options)
{
    if (!options.m_strUnknownOption.isEmpty())
        return QStringLiteral("unknown option \"%1\"").arg(options.m_strUnknownOption);
    // A first word other than export or import is not judged here. "export" alone or with "" needs
    // a FILE; "export a b" has size 3 and is told it takes one FILE, not 2 arguments.
    if (args.isEmpty() || !IsTransferWord(args.first()) ||
        (args.size() == 2 && !args.at(1).isEmpty()))
        return QString();
    // An empty FILE is as good as none: no file could ever be named so.
    return args.size() <= 2 ? QStringLiteral("\"%1\" needs a FILE").arg(args.first())
                            : QStringLiteral("\"%1\" takes one FILE, not %2 arguments")
                                  .arg(args.first())
                                  .arg(args.size() - 1);
}

QString UsageText()
{
    return QStringLiteral("Usage: velconfig [export FILE | import FILE]\n"
                          "Try \"velconfig --help\" for more.\n");
}

// Empty when the first argument is not one of these options; AnswerInfoOption relies on that to
// tell whether there is anything to print.
QString InfoOptionText(const QStringList &args)
{
    if (args.isEmpty())
        return QString();
    const QString &firstArg = args.first();
    if (firstArg == u"--help" || firstArg == u"-h")
        return helpText();
    if (firstArg == u"--version")
        return versionText();
    return QString();
}

bool CanShowWindow(const clsToolkitOptions &options, const QProcessEnvironment &env)
{
    // The option wins over the environment variable, which wins over the default list.
    QString platforms = options.m_strPlatform;
    if (platforms.isEmpty())
        platforms = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // Unset: Qt takes xcb, or wayland first in a Wayland session.
    if (platforms.isEmpty())
        platforms = QStringLiteral("wayland;xcb");
    // A list is tried in order ("wayland;xcb"); each entry may carry options ("xcb:opt").
    for (const QString &entry : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Cuts the entry at its first colon, so "xcb:opt" is compared as "xcb".
        const QString name = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (name == u"xcb") {
            // A failed entry does not end the search: with only DISPLAY set, "wayland;xcb" fails
            // on the first and succeeds on the second.
            if (hasX11Display(options, env))
                return true;
        } else if (name.startsWith(u"wayland")) {
            if (hasWaylandCompositor(env))
                return true;
        } else {
            // Other platforms, such as offscreen, are taken to need no display.
            return true;
        }
    }
    return false;
}

// The line comes without program name or line end; holdStartMessage adds both.
QString NoDisplayLine(const QString &reason)
{
    return QStringLiteral("no display to show the window on (%1); without a window run "
                          "\"velconfig export FILE\" or \"velconfig import FILE\"")
        .arg(reason.isEmpty() ? QStringLiteral("no DISPLAY or WAYLAND_DISPLAY that Qt can use")
                              : reason);
}

// Runs start with holdStartMessage installed. A fatal message inside it ends the process, so the
// lines after the call run only when Qt came up.
void GuardPlatformStart(const std::function<void()> &start)
{
    g_previousHandler = qInstallMessageHandler(holdStartMessage);
    start();
    // The earlier handler must be back before the replay, or messages logged meanwhile would be
    // appended to the list being walked.
    qInstallMessageHandler(g_previousHandler);
    for (const clsHeldMessage &held : g_heldMessages) {
        // Only the category was kept, so file, line and function are blank in the replayed
        // message.
        const QMessageLogContext context(nullptr, 0, nullptr, held.m_strCategory.constData());
        if (g_previousHandler)
            g_previousHandler(held.m_type, context, held.m_strText);
        else
            std::fprintf(stderr, "%s\n",
                         qPrintable(qFormatLogMessage(held.m_type, context, held.m_strText)));
    }
    g_heldMessages.clear();
}

// True means the text was printed and the option is dealt with; false leaves stdout untouched.
bool AnswerInfoOption(const QStringList &args)
{
    const QString text = InfoOptionText(args);
    if (text.isEmpty())
        return false;
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    return true;
}

} // namespace modCommandLine
