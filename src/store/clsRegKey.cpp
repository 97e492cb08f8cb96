#include "clsRegKey.h"
