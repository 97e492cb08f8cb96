#pragma once

#include <QString>

// velreg salvage FILE: writes what can still be read from a damaged store as a .reg file and
// lists on the standard error what could not be.
namespace modSalvageCommand {

// The exit code: 0 when nothing was lost, 1 when something was (the file is written all the
// same) or nothing could be salvaged (the file is not written).
int Run(const QString &fileName);

} // namespace modSalvageCommand
