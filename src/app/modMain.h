#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "IMainWindow.h"
#include "IVelConfigController.h"

namespace modMain {

// Start-up: the program folder, the single-instance rule, the command-line tokenizer and the
// choice between the headless transfer (export FILE / import FILE) and the interactive run.

// The three argument slots of the command line, indexed 1 to 3: slot 1 holds the command
// word, slot 2 the file of a headless run. A fourth argument has no slot.
class ArgSlots
{
public:
    QString &operator[](int index) { return m_slots.at(index - 1); }
    const QString &operator[](int index) const { return m_slots.at(index - 1); }

private:
    std::array<QString, 3> m_slots;
};

// Splits the raw argument text (quotes included) into strArgs; returns the count, 0 to 3.
int16_t ParseCommandLine(ArgSlots &strArgs, const QString &text);

// The raw argument text from a split argument list: arguments joined by one space, one that
// is empty or holds a space or tab wrapped in double quotes.
QString RebuildCommandLine(const QStringList &args);

// The slots of an argument list as the tokenizer finds them in its rebuilt text; when that
// text cannot give the same arguments back (a quote inside an argument that needed quoting),
// the arguments as they are. Returns the count, 0 to 3.
int16_t SlotsFromArguments(ArgSlots &strArgs, const QStringList &args);

// The folder text with "/" appended unless it already ends with one.
QString FolderWithSeparator(const QString &folder);

// The folder of the running executable, with its separator (argv0 serves when /proc is not
// there).
QString ExecutableFolder(const char *argv0);

// The transfer of a headless run on a controller made by factory, loaded without a window;
// services must be the headless ones. Returns the exit code: 0 when the transfer happened,
// else 1, with one line on stderr saying why.
int RunHeadless(const ArgSlots &strArgs, const ControllerFactory &factory);

// The whole run: sets g_strAppPath, refuses a second copy, tokenizes argv and runs headless
// (exactly two arguments: a core application and a controller, no GUI) or interactively (a
// window). Returns the process's exit code. Uses the application object when one exists
// (tests), else makes its own.
int VelMain(int argc, char **argv, const ControllerFactory &controllers,
            const MainWindowFactory &windows);

} // namespace modMain
