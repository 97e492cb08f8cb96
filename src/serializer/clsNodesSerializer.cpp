#include "clsNodesSerializer.h"
