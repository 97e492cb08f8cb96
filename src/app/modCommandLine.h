#pragma once

#include <functional>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace modCommandLine {

// The manners of a Linux tool around the command-line tokenizer: --help and --version answered
// before any GUI exists, Qt's own options left to Qt, and no window tried without a display.

// What Qt's own options on the command line asked for; empty when not given.
struct clsToolkitOptions
{
    QString m_strPlatform; // -platform NAME
    QString m_strDisplay;  // -display NAME (the X server)
    // The first argument that looks like an option but is neither Qt's nor ours ("--bogus").
    QString m_strUnknownOption;
};

// Whether the word is "export" or "import", without regard to case.
bool IsTransferWord(const QString &word);

// args without Qt's own options (-style X, -platform X, -display X, -reverse, ...), which the
// toolkit takes itself; what is left is the text the tokenizer sees. A value option that is
// the last argument has no value and stays, as Qt leaves it. The argument after a leading
// transfer word is its file whatever it looks like, and "--" ends the options (it is dropped,
// the arguments after it stay).
QStringList WithoutToolkitOptions(const QStringList &args, clsToolkitOptions *taken = nullptr);

// Why args (as WithoutToolkitOptions left them, with its options) are no command line a run
// may start on: an unknown option, or a transfer word without exactly one FILE; "" when they
// are one. A script must never end up in a window it cannot close.
QString UsageError(const QStringList &args, const clsToolkitOptions &options);

// The usage text printed on stderr after a usage error.
QString UsageText();

// When the first argument is --help, -h or --version: the text to print on stdout, else "".
QString InfoOptionText(const QStringList &args);

// Whether the platform Qt will use can show a window: xcb needs an X display, wayland a
// compositor's socket; any other platform (offscreen, vnc, linuxfb, ...) needs neither.
bool CanShowWindow(const clsToolkitOptions &options, const QProcessEnvironment &env);

// The one line (after "velconfig: ") an interactive run without a display prints before it
// ends with 1; reason says what is missing.
QString NoDisplayLine(const QString &reason = QString());

// Runs start, which makes the window's application object. When Qt's platform cannot start in
// it (a display that is set but cannot be reached), prints the no-display line with Qt's reason
// and ends the process with 1, where Qt would abort. Qt's messages meanwhile wait and are
// passed on when the start succeeds.
void GuardPlatformStart(const std::function<void()> &start);

// Prints the --help/--version answer when args ask for one; true when the run is then over.
bool AnswerInfoOption(const QStringList &args);

} // namespace modCommandLine
