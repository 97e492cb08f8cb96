#pragma once

#include <QString>
#include <QStringList>

#include "Variant.h"

// Root keys, access rights, value types and result codes of the settings store. The numbers are
// the Win32 ones, so that the engine, the providers and this program agree on them.
inline constexpr quint32 HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr quint32 KEY_READ = 0x20019u;
inline constexpr quint32 KEY_ALL_ACCESS = 0xF003Fu;
inline constexpr quint32 KEY_SET_VALUE = 0x0002u;
inline constexpr quint32 KEY_CREATE_SUB_KEY = 0x0004u;
inline constexpr quint32 KEY_WRITE = 0x20006u;
// Rights that change the store: a handle without any of them refuses writes.
inline constexpr quint32 KEY_WRITE_RIGHTS = 0x0002u | 0x0004u | 0x10000u | 0x40000u | 0x80000u;

inline constexpr quint32 REG_NONE = 0;
inline constexpr quint32 REG_SZ = 1;
inline constexpr quint32 REG_EXPAND_SZ = 2;
inline constexpr quint32 REG_BINARY = 3;
inline constexpr quint32 REG_DWORD = 4;
inline constexpr quint32 REG_MULTI_SZ = 7;
inline constexpr quint32 REG_QWORD = 11;

inline constexpr quint32 REG_OPTION_NON_VOLATILE = 0;
inline constexpr quint32 REG_CREATED_NEW_KEY = 1;
inline constexpr quint32 REG_OPENED_EXISTING_KEY = 2;

inline constexpr qint32 ERROR_SUCCESS = 0;
inline constexpr qint32 ERROR_FILE_NOT_FOUND = 2;
inline constexpr qint32 ERROR_PATH_NOT_FOUND = 3;
inline constexpr qint32 ERROR_ACCESS_DENIED = 5;
inline constexpr qint32 ERROR_INVALID_HANDLE = 6;
inline constexpr qint32 ERROR_WRITE_PROTECT = 19;
inline constexpr qint32 ERROR_WRITE_FAULT = 29;
inline constexpr qint32 ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr qint32 ERROR_NOT_SUPPORTED = 50;
inline constexpr qint32 ERROR_INVALID_PARAMETER = 87;
inline constexpr qint32 ERROR_DISK_FULL = 112;
inline constexpr qint32 ERROR_BAD_PATHNAME = 161;
inline constexpr qint32 ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr qint32 ERROR_MORE_DATA = 234;
inline constexpr qint32 ERROR_NO_MORE_ITEMS = 259;
inline constexpr qint32 ERROR_BADDB = 1009;
inline constexpr qint32 ERROR_CANTOPEN = 1011;
inline constexpr qint32 ERROR_CANTREAD = 1012;
inline constexpr qint32 ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr qint32 ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr qint32 ERROR_NOT_REGISTRY_FILE = 1017;
inline constexpr qint32 ERROR_KEY_DELETED = 1018;
inline constexpr qint32 ERROR_REQUEST_ABORTED = 1235;
inline constexpr qint32 ERROR_REVISION_MISMATCH = 1306;
inline constexpr qint32 ERROR_BUSY = 170;

// The results of this program's own that are not Win32 codes, each with a value of its own.
enum StoreResult : qint32 {
    srValueUnreadable = -1,       // QueryValue: the value is missing or of a type it does not read
    srStoreChangedMeanwhile = -2, // a Save found the store changed since the model was read
    srValueNotWritten = -3,       // a write failed without a code of the store's
    srProviderInvalid = -4,       // a provider's registration lacks a part it needs
    srNoDatabase = -5             // inside the store: the file does not exist (yet)
};

// Holds at most one open key of the settings store and offers every operation on it.
// Destroying the instance closes the key it holds.
class clsRegKey
{
public:
    // Enumeration reads names through a buffer of 256 characters, of which 255 are given.
    static constexpr qsizetype kNameBufferChars = 255;

    quint32 m_hKey = 0;

    clsRegKey() = default;
    ~clsRegKey();
    clsRegKey(const clsRegKey &) = delete;
    clsRegKey &operator=(const clsRegKey &) = delete;
    // Hands the held key on: a key found once need not be opened again.
    clsRegKey(clsRegKey &&other) noexcept : m_hKey(other.Detach()) {}
    clsRegKey &operator=(clsRegKey &&other) noexcept;

    qint32 SetValue(const Variant &vntValue, const QString &lpszValueName);
    // -1 when the value is missing or of a type this class does not read; vntValue unchanged.
    qint32 QueryValue(Variant &vntValue, const QString &lpszValueName);
    qint32 OpenReg(quint32 hKeyParent, const QString &lpszKeyName,
                   quint32 samDesired = KEY_ALL_ACCESS);
    qint32 CloseReg();
    qint32 CreateKey(quint32 hKeyParent, const QString &lpszKeyName,
                     quint32 dwOptions = REG_OPTION_NON_VOLATILE,
                     quint32 samDesired = KEY_ALL_ACCESS, quint32 *lpdwDisposition = nullptr);
    quint32 Detach();
    void Attach(quint32 hKey);
    qint32 DeleteSubKey(const QString &lpszSubKey);
    qint32 DeleteValue(const QString &lpszValue);
    qint32 RecurseDeleteKey(const QString &lpszKey);
    qint32 EnumSubKeyNames(Variant &vntKeyNames);
    qint32 EnumValueNames(Variant &vntValueNames);
    // EnumSubKeyNames a page at a time (see clsSqliteStore::EnumSubKeysPage): a walk of a
    // million subkeys then never holds all their names.
    qint32 EnumSubKeyNamesPage(QByteArray &cursor, int limit, QStringList &names);
    // The subkeys of the held key that have a direct subkey named lpszChild, in
    // EnumSubKeyNames' order, by one indexed query. ERROR_NOT_SUPPORTED for a store from before
    // the index that this process may not upgrade: the caller walks the subkeys instead.
    qint32 FindSubKeysHolding(const QString &lpszChild, QStringList &names);

    // The stored type and bytes as they are, for any type (velreg keeps REG_QWORD and the like).
    qint32 SetValueRaw(quint32 dwType, const QByteArray &data, const QString &lpszValueName);
    qint32 QueryValueRaw(quint32 &dwType, QByteArray &data, const QString &lpszValueName);

private:
    static QString TrimNull(const QString &text);
};
