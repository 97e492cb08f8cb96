#pragma once

#include <QList>
#include <QString>

// Page checksums for the settings store: an SQLite VFS stacked over "unix" that keeps a checksum
// of every page of a main database file in the page's reserved bytes, and a reader that checks
// a whole file without SQLite. A file whose header reserves no bytes passes through unchanged.
namespace modChecksumVfs {

// Bytes at the end of every page that hold its checksum (SQLite's reserved bytes) in a store
// this version makes: the low 32 bits of XXH3_64bits. Stores made with kWideReserveBytes keep
// the whole 64 bits; the file's header says which. Four bytes, not eight: at 4,088 usable bytes
// rows packed so that a 10,000-provider store grew by 2.1% after its Saves, at 4,092 by 0.6%.
constexpr int kReserveBytes = 4;
constexpr int kWideReserveBytes = 8;

// Whether a header that reserves that many bytes per page says the pages carry our checksums.
constexpr bool IsChecksumReserve(int reserve)
{
    return reserve == kReserveBytes || reserve == kWideReserveBytes;
}

// Registers the shim once per process (thread-safe), stacked over the default "unix" VFS and
// NOT made the default; returns its name for sqlite3_open_v2, or nullptr on failure.
const char *Register();

// Checksum of one page as its last reserve bytes hold it (little-endian): XXH3_64bits of every
// byte before them, cut to that many bytes.
quint64 PageChecksum(const unsigned char *page, int pageSize, int reserve = kReserveBytes);

// The last page whose checksum failed on this thread (file path and 1-based page number),
// cleared by the call; false when none failed since the last call.
bool TakeLastFailure(QString *path, quint32 *page);

// Reads the database file at path page by page without SQLite (page size and reserve from its
// header) and lists every page whose checksum does not match. False with *error when the file
// cannot be read, is shorter than its header says or its header is not a database header; true
// and an empty list for a file whose header reserves no checksum (nothing to verify), unless
// the reserve field itself was damaged (page 1 listed). It reads the file as it is: hold a
// shared lock on it and recover a hot journal first.
bool VerifyFile(const QString &path, QList<quint32> *badPages, QString *error);

} // namespace modChecksumVfs
