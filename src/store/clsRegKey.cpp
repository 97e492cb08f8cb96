#include "clsRegKey.h"

#include <cstdlib>

#include "clsSqliteStore.h"

namespace {

constexpr qsizetype kNameBufferChars = clsRegKey::kNameBufferChars;

// Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00 and -1 becomes four
// ff bytes. QueryValue reassembles them in the same order.
QByteArray dwordBytes(qint32 n)
{
    const quint32 u = quint32(n);
    const char bytes[4] = {char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff),
                           char((u >> 24) & 0xff)};
    return QByteArray(bytes, 4);
}

// The text up to its first NUL byte, decoded as UTF-8 (the store's narrow code page).
QString textUpToNul(const QByteArray &data)
{
    // SetValue stores non-empty text without adding a closing NUL, so when none is found all of
    // the data is text.
    const qsizetype nul = data.indexOf('\0');
    return clsSqliteStore::FromUtf8(QByteArrayView(data).first(nul < 0 ? data.size() : nul));
}

// %NAME% references from the process environment; a name that is not set stays as written.
QString expandEnvironment(const QString &text)
{
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('%'), pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0)
            break;
        out += QStringView(text).mid(pos, open - pos);
        const QString name = text.mid(open + 1, close - open - 1);
        const char *value = name.isEmpty() ? nullptr : std::getenv(name.toLocal8Bit().constData());
        if (value) {
            out += QString::fromLocal8Bit(value);
        } else {
            // Both percent signs are consumed even when the name is not set, so the second cannot
            // open another reference: in "50% of %HOME%" the name tried is " of ", and HOME is not
            // looked up. An empty name keeps its two signs.
            out += QStringView(text).mid(open, close - open + 1);
        }
        pos = close + 1;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// Releases the key held so far only now that the new one was obtained.
qint32 replaceHeld(clsRegKey &key, quint32 hKey)
{
    // The new handle already exists here, so a key can be reopened relative to its own m_hKey. The
    // result is that of closing the old key; the new one is held whatever it says.
    const qint32 closed = key.CloseReg();
    key.m_hKey = hKey;
    return closed;
}

} // namespace

clsRegKey::~clsRegKey()
{
    CloseReg();
}

qint32 clsRegKey::SetValue(const Variant &vntValue, const QString &lpszValueName)
{
    quint32 type = REG_SZ;
    QByteArray data;
    switch (vntValue.kind()) {
    case Variant::Kind::Boolean:
    case Variant::Kind::Integer:
    case Variant::Kind::Long:
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Currency:
        // Numbers and booleans are all kept as 32 bits through toLong, so a fraction is not
        // preserved.
        type = REG_DWORD;
        data = dwordBytes(vntValue.toLong());
        break;
    case Variant::Kind::ByteArray:
        type = REG_BINARY;
        data = vntValue.toByteArray();
        break;
    case Variant::Kind::Empty:
        data = QByteArray(1, '\0');
        break;
    default: {
        // Null and the types without a text form raise the conversion error here.
        const QString text = vntValue.toString();
        // Empty text is stored as one NUL byte, just like an Empty Variant, so both read back as
        // empty text.
        data = text.isEmpty() ? QByteArray(1, '\0') : text.toUtf8();
        break;
    }
    }
    return clsSqliteStore::Instance().SetValue(m_hKey, lpszValueName, type, data);
}

qint32 clsRegKey::QueryValue(Variant &vntValue, const QString &lpszValueName)
{
    quint32 type = REG_NONE;
    QByteArray data;
    if (clsSqliteStore::Instance().QueryValue(m_hKey, lpszValueName, &type, &data) != ERROR_SUCCESS)
        return srValueUnreadable;
    switch (type) {
    case REG_SZ:
        vntValue = Variant(TrimNull(textUpToNul(data)));
        return ERROR_SUCCESS;
    case REG_EXPAND_SZ:
        vntValue = Variant(TrimNull(expandEnvironment(textUpToNul(data))));
        return ERROR_SUCCESS;
    case REG_BINARY:
        vntValue = Variant(data);
        return ERROR_SUCCESS;
    case REG_DWORD: {
        // A 4-byte buffer: shorter data fill its low bytes, longer data do not fit.
        quint32 u = 0;
        qint32 result = ERROR_SUCCESS;
        if (data.size() > 4) {
            result = ERROR_MORE_DATA;
        } else {
            for (qsizetype i = 0; i < data.size(); ++i)
                u |= quint32(quint8(data[i])) << (8 * i);
        }
        vntValue = Variant(qint32(u));
        return result;
    }
    case REG_MULTI_SZ: {
        if (data.isEmpty())
            return srValueUnreadable;
        // The last byte is never walked; a NUL just before it closes the last element.
        QByteArray walked = data.left(data.size() - 1);
        if (walked.endsWith('\0'))
            walked.chop(1);
        QStringList list;
        for (const QByteArray &piece : walked.split('\0'))
            list.append(clsSqliteStore::FromUtf8(piece));
        vntValue = Variant(list);
        return ERROR_SUCCESS;
    }
    default:
        return srValueUnreadable;
    }
}

qint32 clsRegKey::OpenReg(quint32 hKeyParent, const QString &lpszKeyName, quint32 samDesired)
{
    quint32 hKey = 0;
    const qint32 result =
        clsSqliteStore::Instance().OpenKey(hKeyParent, lpszKeyName, samDesired, &hKey);
    return result == ERROR_SUCCESS ? replaceHeld(*this, hKey) : result;
}

qint32 clsRegKey::CloseReg()
{
    if (m_hKey == 0)
        return ERROR_SUCCESS;
    const qint32 result = clsSqliteStore::Instance().CloseKey(m_hKey);
    // Cleared even when closing failed, so the destructor does not try the same handle again.
    m_hKey = 0;
    return result;
}

qint32 clsRegKey::CreateKey(quint32 hKeyParent, const QString &lpszKeyName, quint32 dwOptions,
                            quint32 samDesired, quint32 *lpdwDisposition)
{
    Q_UNUSED(dwOptions); // every key is persistent
    quint32 hKey = 0;
    quint32 disposition = 0;
    const qint32 result = clsSqliteStore::Instance().CreateKey(hKeyParent, lpszKeyName, samDesired,
                                                               &hKey, &disposition);
    // Written on failure too, where it is 0, neither of the two disposition values.
    if (lpdwDisposition)
        *lpdwDisposition = disposition;
    return result == ERROR_SUCCESS ? replaceHeld(*this, hKey) : result;
}

clsRegKey &clsRegKey::operator=(clsRegKey &&other) noexcept
{
    if (this != &other) {
        CloseReg();
        m_hKey = other.Detach();
    }
    return *this;
}

// Gives up the handle without closing it; the caller must now close it through the store or Attach
// it to another instance.
quint32 clsRegKey::Detach()
{
    const quint32 hKey = m_hKey;
    m_hKey = 0;
    return hKey;
}

// Takes over hKey, which this instance will then close. A key already held is overwritten without
// being closed, so call CloseReg or Detach first.
void clsRegKey::Attach(quint32 hKey)
{
    m_hKey = hKey;
}

// The store refuses with ERROR_ACCESS_DENIED while the subkey has subkeys of its own, hence
// RecurseDeleteKey.
qint32 clsRegKey::DeleteSubKey(const QString &lpszSubKey)
{
    return clsSqliteStore::Instance().DeleteKey(m_hKey, lpszSubKey);
}

qint32 clsRegKey::DeleteValue(const QString &lpszValue)
{
    return clsSqliteStore::Instance().DeleteValue(m_hKey, lpszValue);
}

qint32 clsRegKey::RecurseDeleteKey(const QString &lpszKey)
{
    clsRegKey key;
    qint32 result = key.OpenReg(m_hKey, lpszKey, KEY_ALL_ACCESS);
    if (result != ERROR_SUCCESS)
        return result;
    // The whole subtree goes in one transaction: a step that fails (the held key may be
    // read-only while the subkeys below it open for writing) must not leave it half deleted.
    clsSqliteStore &store = clsSqliteStore::Instance();
    // Each recursion level begins a nested unit and must end it exactly once; only the outermost
    // commit writes, and an inner rollback stops the outer units from committing. A failed begin
    // enters nothing, so there is nothing to roll back.
    result = store.BeginTransaction();
    if (result != ERROR_SUCCESS)
        return result;
    // The names are listed afresh on each pass because the first one has just been deleted.
    // Leaving the loop early is harmless to the tree: the deletion below then fails on the
    // remaining subkeys and everything is undone.
    for (;;) {
        QStringList names;
        if (store.EnumSubKeys(key.m_hKey, &names) != ERROR_SUCCESS || names.isEmpty() ||
            names.first().size() > kNameBufferChars)
            break;
        result = key.RecurseDeleteKey(TrimNull(names.first()));
        if (result != ERROR_SUCCESS) {
            store.RollbackTransaction();
            return result; // key closes as it goes out of scope
        }
    }
    key.CloseReg();
    // An empty lpszKey opens the held key itself above, but is refused here as a bad path, so the
    // subkeys removed so far come back with the rollback.
    result = DeleteSubKey(lpszKey);
    if (result != ERROR_SUCCESS) {
        store.RollbackTransaction();
        return result;
    }
    return store.CommitTransaction();
}

namespace {

// The names as the name buffer hands them out: cut at a NUL; ERROR_MORE_DATA when one is too long.
qint32 throughNameBuffer(QStringList &names, QString (*trimNull)(const QString &))
{
    for (QString &name : names) {
        if (name.size() > kNameBufferChars)
            return ERROR_MORE_DATA;
        name = trimNull(name);
    }
    return ERROR_SUCCESS;
}

qint32 enumNames(qint32 (clsSqliteStore::*list)(quint32, QStringList *), quint32 hKey, Variant &out,
                 QString (*trimNull)(const QString &))
{
    QStringList names;
    qint32 result = (clsSqliteStore::Instance().*list)(hKey, &names);
    if (result == ERROR_SUCCESS)
        result = throughNameBuffer(names, trimNull);
    if (result != ERROR_SUCCESS)
        return result;
    out = Variant(names);
    return ERROR_SUCCESS;
}

} // namespace

qint32 clsRegKey::EnumSubKeyNames(Variant &vntKeyNames)
{
    return enumNames(&clsSqliteStore::EnumSubKeys, m_hKey, vntKeyNames, &clsRegKey::TrimNull);
}

qint32 clsRegKey::EnumSubKeyNamesPage(QByteArray &cursor, int limit, QStringList &names)
{
    const qint32 result =
        clsSqliteStore::Instance().EnumSubKeysPage(m_hKey, &cursor, limit, &names);
    return result != ERROR_SUCCESS ? result : throughNameBuffer(names, &clsRegKey::TrimNull);
}

qint32 clsRegKey::EnumValueNames(Variant &vntValueNames)
{
    return enumNames(&clsSqliteStore::EnumValues, m_hKey, vntValueNames, &clsRegKey::TrimNull);
}

qint32 clsRegKey::SetValueRaw(quint32 dwType, const QByteArray &data, const QString &lpszValueName)
{
    return clsSqliteStore::Instance().SetValue(m_hKey, lpszValueName, dwType, data);
}

// Unlike QueryValue this returns the store's own code, and on failure leaves dwType and data as
// they were.
qint32 clsRegKey::QueryValueRaw(quint32 &dwType, QByteArray &data, const QString &lpszValueName)
{
    return clsSqliteStore::Instance().QueryValue(m_hKey, lpszValueName, &dwType, &data);
}

QString clsRegKey::TrimNull(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.left(nul);
}

qint32 clsRegKey::FindSubKeysHolding(const QString &lpszChild, QStringList &names)
{
    return clsSqliteStore::Instance().FindSubKeysHolding(m_hKey, lpszChild, &names);
}
