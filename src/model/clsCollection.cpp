#include "clsCollection.h"
