#include "clsSettingsImport.h"

#include <QCoreApplication>

#include "VelError.h"
#include "clsVelEngine.h"
#include "modEngineEntries.h"
#include "modSettingsFactory.h"

void clsSettingsImport::Begin(const ISerializableObject *target)
{
    m_pTarget = target;
    m_setSetOptions.clear();
}

void clsSettingsImport::End()
{
    m_pTarget = nullptr;
}

QString clsSettingsImport::Refusal(const clsVelEngine *imported) const
{
    // A file whose top object is no engine (a lone provider, say) has nothing to apply.
    if (!imported)
        return QCoreApplication::translate("clsVelConfigController",
                                           "the file holds no engine settings");
    // The fresh engine holds 0 where the file says nothing, and applying it would replace the
    // real options by those zeros: a file that is no settings document (any well-formed XML
    // reads), or one cut down by hand, is refused. Every export writes all of these numbers.
    const QString missing = MissingOption();
    if (!missing.isEmpty())
        return m_setSetOptions.isEmpty()
                   ? QCoreApplication::translate("clsVelConfigController",
                                                 "the file holds no engine settings")
                   : QCoreApplication::translate("clsVelConfigController",
                                                 "the file lacks the engine setting ") +
                         missing;
    // Applied, such a value would be replaced by the defaults of every engine setting, and
    // those saved: refused like a file that cannot be read, leaving the model as it was.
    const QString unshown = modEngineEntries::UnshownEngineValue(*imported);
    if (!unshown.isEmpty())
        return QCoreApplication::translate(
                   "clsVelConfigController",
                   "the file holds an engine setting no entry stands for (") +
               unshown + QLatin1Char(')');
    return QString();
}

void clsSettingsImport::CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
{
    // A name the factory does not make leaves NewObject as it was.
    if (ObjectRef made = modSettingsFactory::CreateSettingsObject(ObjectName))
        NewObject = std::move(made);
}

void clsSettingsImport::LetProperty(const ObjectRef &oSourceObject, const QString &sName,
                                    Variant &vValue, bool &bCommit)
{
    if (!bCommit || !m_pTarget || oSourceObject.get() != m_pTarget)
        return;
    for (const auto &option : clsVelEngine::NumericOptions()) {
        if (sName.compare(option.m_strMember, Qt::CaseInsensitive) != 0)
            continue;
        try {
            vValue.ConvertTo(vbLong); // what the assignment will do; a failure assigns nothing
            m_setSetOptions.insert(option.m_strMember);
        } catch (const VelError &) {
        }
        return;
    }
}

QString clsSettingsImport::MissingOption() const
{
    for (const auto &option : clsVelEngine::NumericOptions())
        if (!m_setSetOptions.contains(option.m_strMember))
            return option.m_strMember;
    return QString();
}
