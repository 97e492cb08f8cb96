#include "clsVelProvider.h"
