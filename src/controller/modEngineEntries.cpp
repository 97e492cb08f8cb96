/*
 * Supplies the texts of three engine lists and names the first engine option whose number falls
 * outside its list. The texts are marked for translation in the clsVelConfigController context but
 * handed out as they stand, so a caller has to translate them in that same context. Each list is
 * built on its first call and shared by reference afterwards. Position carries the meaning, so
 * reordering entries would change which number each text stands for.
 */
#include "modEngineEntries.h"

#include <QCoreApplication>

#include "clsVelEngine.h"
#include "modEngineValues.h"

namespace modEngineEntries {

const QStringList &PriorityEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "IDLE")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "NORMAL")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "HIGH")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "REALTIME"))};
    // Catches a list and its count drifting apart, but only in builds with assertions enabled.
    Q_ASSERT(entries.size() == modEngineValues::vpCount);
    return entries;
}

const QStringList &LogTypeEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Console")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Message Box")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Event Viewer")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Debug Viewer")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Text File")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Syslog")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "UDP"))};
    Q_ASSERT(entries.size() == modEngineValues::vltCount);
    return entries;
}

const QStringList &LogLevelEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "DEBUG")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "INFO")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "WARN")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "ERROR")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "FATAL"))};
    Q_ASSERT(entries.size() == modEngineValues::vllCount);
    return entries;
}

QString UnshownEngineValue(const clsVelEngine &engine)
{
    for (const auto &option : clsVelEngine::NumericOptions()) {
        const qint32 value = engine.*option.m_pField;
        // An option with a count of 0 or less is not checked. With a count of 4, the values 0 to 3
        // pass, while -1 and 4 are reported.
        if (option.m_lCount > 0 && (value < 0 || value >= option.m_lCount))
            return QStringLiteral("%1 %2")
                .arg(option.m_strName)
                .arg(clsVelEngine::StoredNumber(option.m_pField, value));
    }
    return QString();
}

} // namespace modEngineEntries
