#include "modService.h"
