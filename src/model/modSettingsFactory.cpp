#include "modSettingsFactory.h"

#include <memory>

#include "clsCollection.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace modSettingsFactory {

ObjectRef CreateSettingsObject(const QString &ObjectName)
{
    if (ObjectName == QLatin1String("clsVelEngine"))
        return std::make_shared<clsVelEngine>();
    if (ObjectName == QLatin1String("clsVelProvider"))
        return std::make_shared<clsVelProvider>();
    if (ObjectName == QLatin1String("Collection"))
        return std::make_shared<clsCollection>();
    return ObjectRef();
}

} // namespace modSettingsFactory
