#pragma once

#include <QString>

// The folder of the running executable, always ending with "/". Set once by start-up; the
// initial folder of every file dialog and the base from which the engine executable is found.
extern QString g_strAppPath;
