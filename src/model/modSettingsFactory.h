#pragma once

#include <QString>

#include "Variant.h"

namespace modSettingsFactory {

// The object factory behind the serializer's CreateObjectByName for settings files: a new
// engine for "clsVelEngine", a new provider for "clsVelProvider", a new empty collection for
// "Collection" (names compared exactly); an empty reference for any other name.
ObjectRef CreateSettingsObject(const QString &ObjectName);

} // namespace modSettingsFactory
