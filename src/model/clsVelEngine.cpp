#include "clsVelEngine.h"
