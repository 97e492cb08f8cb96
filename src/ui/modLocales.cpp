#include "modLocales.h"

#include <QSet>

#include <unicode/uloc.h>

namespace modLocales {

namespace {
// Identifiers below this are language-only; the first specific one is SUBLANG_DEFAULT << 10.
constexpr quint32 kFirstSpecificLcid = 0x0400;
} // namespace

QString GetLocaleText(const char *localeName)
{
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[256];
    const int32_t length =
        uloc_getDisplayName(localeName, nullptr, buffer, int32_t(std::size(buffer)), &status);
    if (U_FAILURE(status) || length <= 0)
        return QString();
    return QString(reinterpret_cast<const QChar *>(buffer),
                   qMin<qsizetype>(length, qsizetype(std::size(buffer))));
}

QString GetLocaleTextForLcid(quint32 lcid)
{
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getLocaleForLCID(lcid, name, int32_t(sizeof name), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
        return QString();
    return GetLocaleText(name);
}

QList<QStringList> EnumInstalledLocales()
{
    QList<QStringList> locales;
    QSet<quint32> seen;
    const int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char *name = uloc_getAvailable(i);
        if (!name)
            continue;
        // The language part only; a sort variant in the higher digits is dropped.
        const quint32 lcid = uloc_getLCID(name) & 0xFFFF;
        if (lcid < kFirstSpecificLcid || seen.contains(lcid))
            continue;
        seen.insert(lcid);
        // Several locales share an identifier (en_AS and en_US are both 0x0409): the name is
        // that of the identifier's own locale, not of whichever came first.
        QString localeName = GetLocaleTextForLcid(lcid);
        if (localeName.isEmpty())
            localeName = GetLocaleText(name);
        locales.append({localeName, QString::number(lcid),
                        QStringLiteral("%1").arg(lcid, 4, 16, QLatin1Char('0')).toUpper()});
    }
    return locales;
}

} // namespace modLocales
