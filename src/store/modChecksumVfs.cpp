#include "modChecksumVfs.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <QFile>
#include <QtEndian>

#include <sqlite3.h>
#include <xxhash.h>
#if defined(__x86_64__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include "clsStoreOperation.h"

namespace modChecksumVfs {
namespace {

constexpr char kVfsName[] = "velchecksum";
constexpr int kHeaderSize = 100;
constexpr int kReserveOffset = 20;
constexpr char kMagic[] = "SQLite format 3"; // 16 bytes with its NUL, as in the file
constexpr int kMinPageSize = 512;
constexpr int kMaxPageSize = 65536;

struct Failure
{
    bool bSet = false;
    std::string strPath;
    quint32 lPage = 0;
};
thread_local Failure t_failure;

// The last write of a full page since the file's last sync: how wide a checksum it got (0:
// none), and what SQLite gave for its last bytes.
struct WrittenPage
{
    int nSize;
    int nStamped;
    unsigned char original[kWideReserveBytes];
};

struct FileState
{
    std::string strPath;
    // From the last header read or written: the page size, and the width of the checksums its
    // pages carry (0: none, the file passes through). A file without a header yet is taken as
    // one the store creates with checksums (0: any page size), so its first big transaction is
    // not written twice.
    int nPageSize = 0;
    int nReserve = kReserveBytes;
    // Until page 1 is written, a transaction may still change the format (a VACUUM that sets
    // the reserve, or the rollback of one), and pages spilled before it were written for the
    // format of that page 1, not the old one: this is what lets them be fixed then.
    std::unordered_map<sqlite3_int64, WrittenPage> written;
    std::vector<unsigned char> buffer;
};

// What SQLite allocates for a main database file: this, then the unix VFS's own file.
struct ChecksumFile
{
    sqlite3_file base;
    FileState *pState;
};

sqlite3_file *realFile(sqlite3_file *pFile)
{
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(pFile) + sizeof(ChecksumFile));
}

FileState &stateOf(sqlite3_file *pFile)
{
    return *reinterpret_cast<ChecksumFile *>(pFile)->pState;
}

sqlite3_vfs *realVfs(sqlite3_vfs *pVfs)
{
    return static_cast<sqlite3_vfs *>(pVfs->pAppData);
}

// The unix VFS's own method in the same slot, for what the shim leaves as it is.
template <auto kMethod, typename... Args> auto toFile(sqlite3_file *pFile, Args... args)
{
    sqlite3_file *real = realFile(pFile);
    return (real->pMethods->*kMethod)(real, args...);
}

template <auto kMethod, typename... Args> auto toVfs(sqlite3_vfs *pVfs, Args... args)
{
    return (realVfs(pVfs)->*kMethod)(realVfs(pVfs), args...);
}

bool isHeader(const unsigned char *data)
{
    return std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

// 0 when the header's page size is not one SQLite allows.
int headerPageSize(const unsigned char *data)
{
    const int n = (data[16] << 8) | data[17];
    const int size = n == 1 ? kMaxPageSize : n;
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0 ? size : 0;
}

bool isPageIo(int iAmt, sqlite3_int64 iOfst)
{
    return iAmt >= kMinPageSize && iAmt <= kMaxPageSize && (iAmt & (iAmt - 1)) == 0 &&
           iOfst % iAmt == 0;
}

bool checksumMatches(const unsigned char *page, int pageSize, int reserve)
{
    const unsigned char *tail = page + pageSize - reserve;
    const quint64 stored = reserve == kWideReserveBytes ? qFromLittleEndian<quint64>(tail)
                                                        : qFromLittleEndian<quint32>(tail);
    return stored == PageChecksum(page, pageSize, reserve);
}

void stamp(unsigned char *page, int pageSize, int reserve)
{
    const quint64 sum = PageChecksum(page, pageSize, reserve);
    unsigned char *tail = page + pageSize - reserve;
    if (reserve == kWideReserveBytes)
        qToLittleEndian<quint64>(sum, tail);
    else
        qToLittleEndian<quint32>(quint32(sum), tail);
}

// A page 1 that says it reserves no bytes (or other than ours) but carries a valid checksum
// once its reserve byte is put back: one flipped byte would otherwise switch verifying off.
// The width it was written with, or 0.
int damagedReserve(const unsigned char *page, int pageSize)
{
    if (IsChecksumReserve(page[kReserveOffset]))
        return 0;
    std::vector<unsigned char> copy(page, page + pageSize);
    for (const int reserve : {kReserveBytes, kWideReserveBytes}) {
        copy[kReserveOffset] = static_cast<unsigned char>(reserve);
        if (checksumMatches(copy.data(), pageSize, reserve))
            return reserve;
    }
    return 0;
}

// The checksum width a header gives (0: none).
int headerReserve(const unsigned char *data)
{
    return IsChecksumReserve(data[kReserveOffset]) ? data[kReserveOffset] : 0;
}

void noteHeader(FileState &s, const unsigned char *data)
{
    s.nPageSize = isHeader(data) ? headerPageSize(data) : 0;
    s.nReserve = s.nPageSize != 0 ? headerReserve(data) : 0;
}

int fail(FileState &s, sqlite3_int64 iOfst, int pageSize)
{
    t_failure.bSet = true;
    t_failure.strPath = s.strPath;
    t_failure.lPage = quint32(iOfst / pageSize + 1);
    return SQLITE_IOERR_DATA;
}

// Gives the pages written since the last sync the form that the page 1 being written says:
// their last bytes as SQLite wrote them, then a checksum of that width (reserve 0: none).
int refit(sqlite3_file *real, FileState &s, int reserve, int pageSize)
{
    sqlite3_int64 fileSize = 0;
    int rc = real->pMethods->xFileSize(real, &fileSize);
    std::vector<unsigned char> page(static_cast<size_t>(pageSize));
    unsigned char *tail = page.data() + pageSize - kWideReserveBytes;
    for (const auto &[iOffset, w] : s.written) {
        if (rc != SQLITE_OK)
            break;
        if (w.nSize != pageSize || w.nStamped == reserve || iOffset + pageSize > fileSize)
            continue;
        if (reserve != 0)
            rc = real->pMethods->xRead(real, page.data(), pageSize, iOffset);
        if (rc != SQLITE_OK)
            break;
        std::memcpy(tail, w.original, kWideReserveBytes);
        if (reserve != 0)
            stamp(page.data(), pageSize, reserve);
        rc = real->pMethods->xWrite(real, tail, kWideReserveBytes,
                                    iOffset + pageSize - kWideReserveBytes);
    }
    s.written.clear();
    return rc;
}

int cvClose(sqlite3_file *pFile)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xClose(real);
    delete reinterpret_cast<ChecksumFile *>(pFile)->pState;
    reinterpret_cast<ChecksumFile *>(pFile)->pState = nullptr;
    return rc;
}

int cvRead(sqlite3_file *pFile, void *zBuf, int iAmt, sqlite3_int64 iOfst)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xRead(real, zBuf, iAmt, iOfst);
    if (rc != SQLITE_OK)
        return rc;
    FileState &s = stateOf(pFile);
    auto *data = static_cast<unsigned char *>(zBuf);
    if (s.nReserve != 0 && s.nPageSize == 0) {
        // No header yet, so no telling whether those bytes are reserved: SQLite gets back
        // exactly what it wrote.
        const auto it = s.written.find(iOfst);
        if (it != s.written.end() && it->second.nStamped != 0 && it->second.nSize == iAmt)
            std::memcpy(data + iAmt - kWideReserveBytes, it->second.original, kWideReserveBytes);
    }
    if (iOfst == 0 && iAmt >= kHeaderSize)
        noteHeader(s, data);
    // Partial reads (the header, the change counter) are not whole pages: nothing to verify.
    if (s.nPageSize == 0 || iAmt != s.nPageSize || iOfst % iAmt != 0)
        return SQLITE_OK;
    const bool bBad = s.nReserve != 0 ? !checksumMatches(data, iAmt, s.nReserve)
                                      : iOfst == 0 && damagedReserve(data, iAmt) != 0;
    return bBad ? fail(s, iOfst, iAmt) : SQLITE_OK;
}

int cvWrite(sqlite3_file *pFile, const void *zBuf, int iAmt, sqlite3_int64 iOfst)
{
    sqlite3_file *real = realFile(pFile);
    FileState &s = stateOf(pFile);
    const auto *data = static_cast<const unsigned char *>(zBuf);
    if (iOfst == 0 && iAmt >= kHeaderSize) {
        FileState next;
        noteHeader(next, data);
        if (next.nReserve != s.nReserve || next.nPageSize != s.nPageSize) {
            if (const int rc = refit(real, s, next.nReserve, next.nPageSize))
                return rc;
        }
        s.nPageSize = next.nPageSize;
        s.nReserve = next.nReserve;
    }
    if (!isPageIo(iAmt, iOfst))
        return real->pMethods->xWrite(real, zBuf, iAmt, iOfst);
    const bool bStamp = s.nReserve != 0 && (iAmt == s.nPageSize || s.nPageSize == 0);
    if (iOfst != 0) {
        WrittenPage &w = s.written[iOfst];
        w.nSize = iAmt;
        w.nStamped = bStamp ? s.nReserve : 0;
        std::memcpy(w.original, data + iAmt - kWideReserveBytes, kWideReserveBytes);
    }
    if (!bStamp)
        return real->pMethods->xWrite(real, zBuf, iAmt, iOfst);
    s.buffer.assign(data, data + iAmt);
    stamp(s.buffer.data(), iAmt, s.nReserve);
    return real->pMethods->xWrite(real, s.buffer.data(), iAmt, iOfst);
}

int cvSync(sqlite3_file *pFile, int flags)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xSync(real, flags);
    if (rc == SQLITE_OK)
        stateOf(pFile).written.clear();
    return rc;
}

int cvUnlock(sqlite3_file *pFile, int eLock)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xUnlock(real, eLock);
    // A write transaction ends with its lock: what it wrote is settled.
    if (eLock <= SQLITE_LOCK_SHARED)
        stateOf(pFile).written.clear();
    return rc;
}

// A lock obtained ends a wait for another program's lock (clsStoreOperation::WaitingForLock).
int cvLock(sqlite3_file *pFile, int eLock)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xLock(real, eLock);
    if (rc == SQLITE_OK)
        clsStoreOperation::NoteLockWaitOver();
    return rc;
}

int cvShmLock(sqlite3_file *pFile, int offset, int n, int flags)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xShmLock(real, offset, n, flags);
    if (rc == SQLITE_OK && (flags & SQLITE_SHM_LOCK))
        clsStoreOperation::NoteLockWaitOver();
    return rc;
}

int cvFileControl(sqlite3_file *pFile, int op, void *pArg)
{
    sqlite3_file *real = realFile(pFile);
    const int rc = real->pMethods->xFileControl(real, op, pArg);
    if (rc == SQLITE_OK && op == SQLITE_FCNTL_VFSNAME) {
        char **pName = static_cast<char **>(pArg);
        *pName = sqlite3_mprintf("%s/%z", kVfsName, *pName);
    }
    return rc;
}

// Pages read through a memory map would bypass xRead and its check: SQLite falls back to
// xRead when no mapping is handed out.
int cvFetch(sqlite3_file *, sqlite3_int64, int, void **pp)
{
    *pp = nullptr;
    return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,
    cvClose,
    cvRead,
    cvWrite,
    toFile<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    cvSync,
    toFile<&sqlite3_io_methods::xFileSize, sqlite3_int64 *>,
    cvLock,
    cvUnlock,
    toFile<&sqlite3_io_methods::xCheckReservedLock, int *>,
    cvFileControl,
    toFile<&sqlite3_io_methods::xSectorSize>,
    toFile<&sqlite3_io_methods::xDeviceCharacteristics>,
    toFile<&sqlite3_io_methods::xShmMap, int, int, int, void volatile **>,
    cvShmLock,
    toFile<&sqlite3_io_methods::xShmBarrier>,
    toFile<&sqlite3_io_methods::xShmUnmap, int>,
    cvFetch,
    toFile<&sqlite3_io_methods::xUnfetch, sqlite3_int64, void *>,
};

int cvOpen(sqlite3_vfs *pVfs, const char *zName, sqlite3_file *pFile, int flags, int *pOutFlags)
{
    sqlite3_vfs *real = realVfs(pVfs);
    // Journals, WAL and temporary files are the unix VFS's own, untouched.
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return real->xOpen(real, zName, pFile, flags, pOutFlags);
    auto *p = reinterpret_cast<ChecksumFile *>(pFile);
    p->base.pMethods = nullptr;
    p->pState = new (std::nothrow) FileState;
    if (!p->pState)
        return SQLITE_NOMEM;
    p->pState->strPath = zName ? zName : "";
    sqlite3_file *sub = realFile(pFile);
    const int rc = real->xOpen(real, zName, sub, flags, pOutFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open.
    if (sub->pMethods) {
        if (sub->pMethods->iVersion < 3) {
            sub->pMethods->xClose(sub);
            delete p->pState;
            p->pState = nullptr;
            return SQLITE_CANTOPEN;
        }
        p->base.pMethods = &kMethods;
    } else {
        delete p->pState;
        p->pState = nullptr;
    }
    return rc;
}

const char *registerOnce()
{
    sqlite3_vfs *real = sqlite3_vfs_find("unix");
    if (!real || real->iVersion < 3)
        return nullptr;
    static sqlite3_vfs vfs = {
        3,
        int(sizeof(ChecksumFile)) + real->szOsFile,
        real->mxPathname,
        nullptr,
        kVfsName,
        real,
        cvOpen,
        toVfs<&sqlite3_vfs::xDelete, const char *, int>,
        toVfs<&sqlite3_vfs::xAccess, const char *, int, int *>,
        toVfs<&sqlite3_vfs::xFullPathname, const char *, int, char *>,
        toVfs<&sqlite3_vfs::xDlOpen, const char *>,
        toVfs<&sqlite3_vfs::xDlError, int, char *>,
        toVfs<&sqlite3_vfs::xDlSym, void *, const char *>,
        toVfs<&sqlite3_vfs::xDlClose, void *>,
        toVfs<&sqlite3_vfs::xRandomness, int, char *>,
        toVfs<&sqlite3_vfs::xSleep, int>,
        toVfs<&sqlite3_vfs::xCurrentTime, double *>,
        toVfs<&sqlite3_vfs::xGetLastError, int, char *>,
        toVfs<&sqlite3_vfs::xCurrentTimeInt64, sqlite3_int64 *>,
        toVfs<&sqlite3_vfs::xSetSystemCall, const char *, sqlite3_syscall_ptr>,
        toVfs<&sqlite3_vfs::xGetSystemCall, const char *>,
        toVfs<&sqlite3_vfs::xNextSystemCall, const char *>,
    };
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
}

quint32 bigEndian32(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString cannotRead(const QFile &file)
{
    return QStringLiteral("the file cannot be read: %1").arg(file.errorString());
}

// What VerifyFile goes by: the page size, the width of the checksums (0: none to verify), how
// many pages the file holds and whether page 1 failed.
struct FileForm
{
    int nPageSize = 0;
    int nReserve = 0;
    qint64 nPages = 0;
    bool bPage1Bad = false;
};

// The first 100 bytes, when they are a database header with a page size the file can hold.
bool readHeader(QFile &file, QByteArray *header, int *pageSize, QString *error)
{
    *header = file.read(kHeaderSize);
    if (header->size() < kHeaderSize) {
        if (file.error() != QFileDevice::NoError)
            return failWith(error, cannotRead(file));
        return failWith(error, header->isEmpty() ? QStringLiteral("the file is empty")
                                                 : QStringLiteral("the file is too short to be a "
                                                                  "database (%1 bytes)")
                                                       .arg(header->size()));
    }
    const auto *head = reinterpret_cast<const unsigned char *>(header->constData());
    if (!isHeader(head))
        return failWith(error, QStringLiteral("the file is not an SQLite database"));
    *pageSize = headerPageSize(head);
    if (*pageSize == 0)
        return failWith(error, QStringLiteral("the database header is damaged (its page size)"));
    if (file.size() < *pageSize)
        return failWith(error, QStringLiteral("the file is truncated: it holds %1 bytes, less "
                                              "than one page of %2")
                                   .arg(file.size())
                                   .arg(*pageSize));
    return true;
}

// Page 1 against its checksum, and from it the width of the others' and how many there are.
bool readPage1(QFile &file, const QByteArray &header, FileForm *form, QString *error)
{
    const int pageSize = form->nPageSize;
    QByteArray chunk(pageSize, Qt::Uninitialized);
    if (!file.seek(0) || file.read(chunk.data(), pageSize) != pageSize)
        return failWith(error, cannotRead(file));
    const auto *page = reinterpret_cast<const unsigned char *>(chunk.constData());
    form->nReserve = headerReserve(page);
    if (form->nReserve != 0) {
        form->bPage1Bad = !checksumMatches(page, pageSize, form->nReserve);
    } else {
        // The other pages are checked with the width page 1 was written with.
        form->nReserve = damagedReserve(page, pageSize);
        form->bPage1Bad = form->nReserve != 0;
    }
    // The header's page count holds only when SQLite wrote it with the change counter, and
    // only when page 1 itself is sound.
    const qint64 fileSize = file.size();
    const quint32 lInHeader = bigEndian32(header, 28);
    const bool bCountValid =
        !form->bPage1Bad && lInHeader != 0 && bigEndian32(header, 92) == bigEndian32(header, 24);
    form->nPages = bCountValid ? qint64(lInHeader) : fileSize / pageSize;
    if (fileSize < form->nPages * pageSize || (!bCountValid && fileSize % pageSize != 0))
        return failWith(error, QStringLiteral("the file is truncated: its header says %1 pages "
                                              "of %2 bytes, it holds %3 bytes")
                                   .arg(form->nPages)
                                   .arg(pageSize)
                                   .arg(fileSize));
    return true;
}

// Every page after page 1 against its checksum, in blocks; the damaged ones appended to *bad.
bool verifyPages(QFile &file, const FileForm &form, QList<quint32> *bad, QString *error)
{
    constexpr int kPagesPerRead = 64;
    const int pageSize = form.nPageSize;
    QByteArray block(qint64(pageSize) * kPagesPerRead, Qt::Uninitialized);
    if (!file.seek(pageSize))
        return failWith(error, cannotRead(file));
    for (qint64 first = 1; first < form.nPages; first += kPagesPerRead) {
        const qint64 n = qMin<qint64>(kPagesPerRead, form.nPages - first);
        if (file.read(block.data(), n * pageSize) != n * pageSize)
            return failWith(error, QStringLiteral("the file cannot be read (it changed while it "
                                                  "was read, or: %1)")
                                       .arg(file.errorString()));
        for (qint64 i = 0; i < n; ++i) {
            const auto *p =
                reinterpret_cast<const unsigned char *>(block.constData()) + i * pageSize;
            if (!checksumMatches(p, pageSize, form.nReserve))
                bad->append(quint32(first + i + 1));
        }
    }
    return true;
}

} // namespace

const char *Register()
{
    static const char *const name = registerOnce();
    return name;
}

quint64 PageChecksum(const unsigned char *page, int pageSize, int reserve)
{
#if defined(__x86_64__)
    // The library's AVX2/AVX-512 code where the CPU has it: about ten times the SSE2 path's
    // speed on a page (bench_PageChecksum).
    const quint64 sum = XXH3_64bits_dispatch(page, size_t(pageSize - reserve));
#else
    const quint64 sum = XXH3_64bits(page, size_t(pageSize - reserve));
#endif
    return reserve == kWideReserveBytes ? sum : sum & 0xFFFFFFFFu;
}

bool TakeLastFailure(QString *path, quint32 *page)
{
    if (!t_failure.bSet)
        return false;
    if (path)
        *path = QFile::decodeName(QByteArray::fromStdString(t_failure.strPath));
    if (page)
        *page = t_failure.lPage;
    t_failure = Failure();
    return true;
}

bool VerifyFile(const QString &path, QList<quint32> *badPages, QString *error)
{
    if (badPages)
        badPages->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, cannotRead(file));
    QByteArray header;
    FileForm form;
    if (!readHeader(file, &header, &form.nPageSize, error) ||
        !readPage1(file, header, &form, error))
        return false;
    QList<quint32> bad;
    if (form.bPage1Bad)
        bad.append(1);
    if (form.nReserve != 0 && !verifyPages(file, form, &bad, error))
        return false;
    if (badPages)
        *badPages = bad;
    return true;
}

} // namespace modChecksumVfs
