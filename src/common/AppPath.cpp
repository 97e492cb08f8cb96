/*
 * Defines the shared program folder, empty until VelMain sets it.
 */
#include "AppPath.h"

QString g_strAppPath;
