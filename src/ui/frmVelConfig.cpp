#include "frmVelConfig.h"
