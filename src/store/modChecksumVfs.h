#pragma once

#include <QList>
#include <QString>

// Page checksums for the settings store: an SQLite VFS stacked over "unix" that keeps a checksum
// of every page of a main database file in the page's reserved bytes, and a reader that checks
// a whole file without SQLite. A file whose header reserves no bytes passes through unchanged.
namespace modChecksumVfs {

// Bytes at the end of every page that hold its checksum (SQLite's reserved bytes).
constexpr int kReserveBytes = 8;

// Registers the shim once per process (thread-safe), stacked over the default "unix" VFS and
// NOT made the default; returns its name for sqlite3_open_v2, or nullptr on failure.
const char *Register();

// Checksum of one page: every byte but the last kReserveBytes. It is stored little-endian.
quint64 PageChecksum(const unsigned char *page, int pageSize);

// The last page whose checksum failed on this thread (file path and 1-based page number),
// cleared by the call; false when none failed since the last call.
bool TakeLastFailure(QString *path, quint32 *page);

// Reads the database file at path page by page without SQLite (page size and reserve from its
// header) and lists every page whose checksum does not match. False with *error when the file
// cannot be read, is shorter than its header says or its header is not a database header; true
// and an empty list for a file without reserve bytes of kReserveBytes (nothing to verify), unless
// the reserve field itself was damaged (page 1 listed). It reads the file as it is: hold a
// shared lock on it and recover a hot journal first.
bool VerifyFile(const QString &path, QList<quint32> *badPages, QString *error);

} // namespace modChecksumVfs
