#include "clsQtUiServices.h"
