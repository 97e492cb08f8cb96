#include "clsSettingsImport.h"

#include <QCoreApplication>

#include "VelError.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modEngineEntries.h"
#include "modSettingsFactory.h"

namespace {

// A number that no 32-bit setting can take, once rounded.
bool outOfRange(const Variant &value)
{
    double d = 0;
    if (value.IsNumeric())
        d = value.toDouble();
    else if (!value.IsString() || !Variant::ParseNumber(value.StringRef(), &d))
        return false;
    try {
        Variant::RoundToLong(d);
    } catch (const VelError &) {
        return true;
    }
    return false;
}

} // namespace

void clsSettingsImport::Begin(const ISerializableObject *target)
{
    m_pTarget = target;
    m_setSetOptions.clear();
    m_mapOutOfRange.clear();
    m_oOutOfRangeProvider.reset();
    m_strOutOfRangeProvider.clear();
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
    // The file has the option, but as a number it cannot take: say so, with the number.
    if (m_mapOutOfRange.contains(missing))
        return QCoreApplication::translate("clsVelConfigController",
                                           "the file holds an engine setting out of range (") +
               missing + QLatin1Char(' ') + m_mapOutOfRange.value(missing) + QLatin1Char(')');
    if (!missing.isEmpty())
        return m_setSetOptions.isEmpty()
                   ? QCoreApplication::translate("clsVelConfigController",
                                                 "the file holds no engine settings")
                   : QCoreApplication::translate("clsVelConfigController",
                                                 "the file lacks the engine setting ") +
                         missing;
    // Applied, such a value would be replaced by the defaults of every engine setting, and
    // those saved: refused like a file that cannot be read, leaving the model as it was.
    if (const auto provider = std::dynamic_pointer_cast<clsVelProvider>(m_oOutOfRangeProvider))
        return QCoreApplication::translate("clsVelConfigController",
                                           "the file holds a provider setting out of range (") +
               provider->m_strProvider + QStringLiteral(": ") + m_strOutOfRangeProvider +
               QLatin1Char(')');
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

void clsSettingsImport::LetPropertyValue(const ObjectRef &, const QString &, Variant &vValue,
                                         bool &)
{
    m_strValueText = vValue.IsString() ? vValue.StringRef() : QString();
}

void clsSettingsImport::LetProperty(const ObjectRef &oSourceObject, const QString &sName,
                                    Variant &vValue, bool &bCommit)
{
    if (!bCommit || !m_pTarget)
        return;
    if (oSourceObject.get() != m_pTarget) {
        // A provider's number it cannot take would leave the fresh provider's 0 to be applied.
        // Every value of every provider passes here: the cheap tests come first.
        static const QString kLocaleID = QStringLiteral("m_lLocaleID");
        if (!m_oOutOfRangeProvider && sName.size() == kLocaleID.size() &&
            sName.compare(kLocaleID, Qt::CaseInsensitive) == 0 && outOfRange(vValue) &&
            dynamic_cast<const clsVelProvider *>(oSourceObject.get())) {
            m_oOutOfRangeProvider = oSourceObject;
            m_strOutOfRangeProvider = QStringLiteral("m_lLocaleID ") + m_strValueText.trimmed();
        }
        return;
    }
    for (const auto &option : clsVelEngine::NumericOptions()) {
        if (sName.compare(option.m_strMember, Qt::CaseInsensitive) != 0)
            continue;
        try {
            vValue.ConvertTo(vbLong); // what the assignment will do; a failure assigns nothing
            m_setSetOptions.insert(option.m_strMember);
        } catch (const VelError &) {
            if (outOfRange(vValue) && !m_mapOutOfRange.contains(option.m_strMember))
                m_mapOutOfRange.insert(option.m_strMember, m_strValueText.trimmed());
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
