/*
 * Checks a checksumming SQLite VFS by building stores through it, damaging or copying the files
 * behind SQLite's back, and comparing what the shim, the "unix" VFS and VerifyFile then say. A
 * test usually goes from makeStore to flipByte to digestOf, then asks TakeLastFailure which page
 * failed and badPagesOf what the whole file holds. The failure record outlives a test, so it is
 * cleared before the read under test. The reserve, the count of bytes SQLite leaves free at each
 * page's end, selects the form: 0 for no checksums, 4 or 8 for their width.
 */
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <sqlite3.h>

#include "modChecksumVfs.h"

namespace {

// SQLite's default page size, which no test changes. Page n starts at byte (n - 1) * 4096, and the
// offsets in the data tables count on it.
constexpr int kPageSize = 4096;

// One connection; exec() answers SQLite's extended result code.
class Db
{
public:
    // The open result is kept for isOpen() instead of being reported. A Db that failed to open
    // still answers through row() as "error N", so digests can be compared without a check first.
    Db(const QString &path, const char *vfs)
    {
        m_rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
        // Without extended codes a failed checksum would come back as plain SQLITE_IOERR, and the
        // tests could not tell it from other I/O errors by SQLITE_IOERR_DATA.
        sqlite3_extended_result_codes(m_db, 1);
    }
    ~Db() { sqlite3_close(m_db); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    bool isOpen() const { return m_rc == SQLITE_OK; }
    sqlite3 *handle() const { return m_db; }
    int exec(const char *sql)
    {
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(m_db);
    }
    // The first row's columns joined by "|", or "error N".
    QString row(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
        QStringList columns;
        // A failed prepare skips the step and keeps its code in rc. A query without rows ends in
        // SQLITE_DONE and gives an empty string, not an error. A NULL column also becomes an empty
        // string.
        if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                columns << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
        // Read before the statement is finalized, while the connection's error is still the one
        // this query left.
        if (rc != SQLITE_OK)
            rc = sqlite3_extended_errcode(m_db);
        sqlite3_finalize(stmt);
        return rc == SQLITE_OK ? columns.join(u'|') : QStringLiteral("error %1").arg(rc);
    }
    // SQLite writes the previous reserve back through the pointer, which is why n is a by-value
    // copy. The new value shapes a database not yet created; an existing one takes it at the next
    // VACUUM.
    int setReserve(int n)
    {
        return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &n);
    }

private:
    sqlite3 *m_db = nullptr;
    int m_rc = SQLITE_ERROR;
};

// The VFS name to open with. Calling it again is fine: registerOnceNotAsDefault() checks that the
// second call answers the same pointer.
const char *shim()
{
    return modChecksumVfs::Register();
}

// A store-like table and index: keys long enough for interior pages in both, and every 100th
// value long enough to spill onto overflow pages. In one transaction with a small cache, pages
// spill into the file before page 1 is written.
int fill(Db &db, int rows, bool oneTransaction = false)
{
    // Ten pages of cache cannot hold the store, so SQLite has to write pages out before COMMIT.
    // Without BEGIN each statement commits on its own, and page 1 reaches the file with the schema
    // before the rows do.
    if (oneTransaction && db.exec("PRAGMA cache_size=10; BEGIN") != SQLITE_OK)
        return SQLITE_ERROR;
    // 7919 shares no factor with 3000, so the default row count gives 3000 different keys in
    // scattered order: i = 1 gets 1919. Row 100 gets 10200 times the letter "w" (2 * 5100 hex
    // digits, char(97 + 22)), more than two pages. arg() fills just the lowest-numbered marker, so
    // both %1 take the row count and printf's %08d stays as it is.
    const QByteArray sql =
        QStringLiteral(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, k TEXT NOT NULL, v TEXT);"
            "CREATE INDEX t_k ON t(k);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO t(k, v) SELECT printf('CLSID\\{%08d-0000-4000-8000-000000000000}', "
            "(i * 7919) % %1), CASE WHEN i % 100 = 0 THEN replace(hex(zeroblob(5000 + i)), "
            "'0', char(97 + i % 26)) ELSE printf('value %d', i) END FROM n;")
            .arg(rows)
            .toUtf8();
    const int rc = db.exec(sql.constData());
    // After a failure there is no COMMIT; closing the connection rolls the open transaction back.
    return rc == SQLITE_OK && oneTransaction ? db.exec("COMMIT") : rc;
}

// Builds a fresh store through the shim and closes it on return, so the caller finds a finished
// file. The path must not exist yet, or CREATE TABLE fails; hence the QFile::remove() before the
// calls.
bool makeStore(const QString &path, int reserve, int rows = 3000, bool oneTransaction = false)
{
    Db db(path, shim());
    // The reserve has to be set before fill() creates the first page, since the header written
    // then fixes it for the file.
    return db.isOpen() && db.setReserve(reserve) == SQLITE_OK &&
           fill(db, rows, oneTransaction) == SQLITE_OK;
}

// Reads every row through the table and every key through the index, so every page they use.
QString digest(Db &db)
{
    // The last character of v sits on the last page of its overflow chain, so the whole chain is
    // followed. INDEXED BY keeps SQLite from answering the second query out of the table. Each
    // half may turn into "error N" by itself: a bad index page leaves the half before the slash
    // intact, which is why tests search with contains().
    return db.row("SELECT count(*), sum(length(k)), sum(length(v)), sum(unicode(substr(v, -1))) "
                  "FROM t") +
           u'/' + db.row("SELECT count(*), max(k) FROM t INDEXED BY t_k WHERE k > ''");
}

// Opens a new connection each time, so pages come from the file and not from the cache of an
// earlier Db.
QString digestOf(const QString &path, const char *vfs)
{
    Db db(path, vfs);
    return digest(db);
}

// An unreadable file and an empty one both give an empty array.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Flips one bit, so the byte is sure to change: a reserve byte of 4 becomes 36. A second call with
// the same offset would restore it.
bool flipByte(const QString &path, qint64 offset)
{
    QFile file(path);
    char c = 0;
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset) || !file.getChar(&c))
        return false;
    c ^= 0x20;
    // getChar() moved the position on by one, so it must seek back to overwrite the byte it read.
    return file.seek(offset) && file.putChar(c);
}

// The first page of one kind, found with SQLite's dbstat table; 0 when there is none.
quint32 pageOf(const QString &path, const QString &kind)
{
    // Page 1 is asked for by a special name; other kinds are "<table or index> <dbstat pagetype>",
    // such as "t overflow", split at the space below.
    if (kind == QLatin1String("page 1"))
        return 1;
    const QStringList parts = kind.split(u' ');
    // Read through "unix", so the lookup leaves no failure record. Look pages up before damaging
    // the file: dbstat has to walk its trees.
    Db db(path, "unix");
    const QByteArray sql = QStringLiteral("SELECT min(pageno) FROM dbstat WHERE name = '%1' AND "
                                          "pagetype = '%2'")
                               .arg(parts[0], parts[1])
                               .toUtf8();
    // min() over no rows is NULL, which row() makes an empty string and toUInt() a 0. An "error N"
    // text ends as 0 too. Callers compute page - 1, so 0 must not reach flipByte().
    return db.row(sql.constData()).toUInt();
}

// An empty list alone does not prove a good file, since VerifyFile may have refused it. Pass ok to
// tell the two apart; a refusal is also logged.
QList<quint32> badPagesOf(const QString &path, bool *ok = nullptr)
{
    QList<quint32> bad;
    QString error;
    const bool bOk = modChecksumVfs::VerifyFile(path, &bad, &error);
    if (ok)
        *ok = bOk;
    if (!bOk)
        qWarning() << "VerifyFile:" << error;
    return bad;
}

// TakeLastFailure hands the record over and forgets it, so taking it with null outputs wipes what
// earlier reads on this thread left.
void clearFailure()
{
    modChecksumVfs::TakeLastFailure(nullptr, nullptr);
}

// The checksum a page's last reserve bytes hold.
quint64 storedChecksum(const unsigned char *page, int reserve)
{
    // With a reserve of 4 the checksum starts at byte 4092 of the page, with 8 at byte 4088. It is
    // stored little-endian, unlike SQLite's own big-endian header fields.
    const unsigned char *tail = page + kPageSize - reserve;
    return reserve == modChecksumVfs::kWideReserveBytes ? qFromLittleEndian<quint64>(tail)
                                                        : qFromLittleEndian<quint32>(tail);
}

} // namespace

class tst_modChecksumVfs : public QObject
{
    Q_OBJECT

private slots:
    void registerOnceNotAsDefault();
    void checksummedStoreReadsAndWrites_data();
    void checksummedStoreReadsAndWrites();
    void flippedByteFailsItsPage_data();
    void flippedByteFailsItsPage();
    void flippedFreePageOnlyVerifyFileSees();
    void withoutReserveAsUnix_data();
    void withoutReserveAsUnix();
    void turningChecksumsOn_data();
    void turningChecksumsOn();
    void pagesWrittenBeforePage1TakeItsForm_data();
    void pagesWrittenBeforePage1TakeItsForm();
    void rollbackRestoresVerifiedPages();
    void hotJournalRestoresVerifiedPages();
    void connectionsSeeAnotherTurnChecksumsOn();
    void walFilesPassThrough();
    void failureIsPerThread();
    void verifyFileRefusesBrokenFiles_data();
    void verifyFileRefusesBrokenFiles();

private:
    // One directory serves the whole run, so files of earlier tests and data rows are still there;
    // each test removes its own names before it builds them.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
};

void tst_modChecksumVfs::registerOnceNotAsDefault()
{
    const char *name = shim();
    QVERIFY(name);
    QCOMPARE(shim(), name);
    QVERIFY(sqlite3_vfs_find(name));
    // Finding by null gives the default VFS. It must stay "unix", so connections that name no VFS
    // are not checksummed.
    QCOMPARE(QByteArray(sqlite3_vfs_find(nullptr)->zName), QByteArray("unix"));

    Db db(path(QStringLiteral("vfsname.db")), name);
    char *vfsName = nullptr;
    QCOMPARE(sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_VFSNAME, &vfsName), SQLITE_OK);
    // SQLite lists stacked VFSes from the outside in, so this shows the shim really sits on top of
    // "unix". The string is allocated by SQLite and must go back through sqlite3_free().
    QCOMPARE(QByteArray(vfsName), QByteArray(name) + "/unix");
    sqlite3_free(vfsName);
}

void tst_modChecksumVfs::checksummedStoreReadsAndWrites_data()
{
    QTest::addColumn<int>("reserve");
    QTest::addColumn<bool>("oneTransaction");
    QTest::newRow("schema committed first") << modChecksumVfs::kReserveBytes << false;
    QTest::newRow("all in one transaction, pages spill before page 1")
        << modChecksumVfs::kReserveBytes << true;
    QTest::newRow("8-byte checksums of earlier stores")
        << modChecksumVfs::kWideReserveBytes << false;
    QTest::newRow("8-byte checksums, pages spill before page 1")
        << modChecksumVfs::kWideReserveBytes << true;
}

void tst_modChecksumVfs::checksummedStoreReadsAndWrites()
{
    QFETCH(int, reserve);
    QFETCH(bool, oneTransaction);
    const QString file = path(QStringLiteral("checksummed.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, reserve, 3000, oneTransaction));
    const QByteArray bytes = contents(file);
    // Byte 20 of the database header is where SQLite records the reserve per page.
    QCOMPARE(int(bytes.at(20)), reserve);
    // Recomputes the checksum of each page from the raw file, page 1 included, without going
    // through the shim's reads.
    for (qint64 offset = 0; offset < bytes.size(); offset += kPageSize) {
        const auto *page = reinterpret_cast<const unsigned char *>(bytes.constData()) + offset;
        QCOMPARE(storedChecksum(page, reserve),
                 modChecksumVfs::PageChecksum(page, kPageSize, reserve));
    }

    const QString healthy = digestOf(file, shim());
    QVERIFY2(healthy.startsWith(QLatin1String("3000|")), qPrintable(healthy));
    // The checksums lie in bytes SQLite leaves unused, so a connection without the shim reads the
    // same rows.
    QCOMPARE(digestOf(file, "unix"), healthy);
    {
        Db db(file, shim());
        // exec() drops the rows of this integrity_check; the verdict is read by row() below.
        QCOMPARE(db.exec("UPDATE t SET v = v || '!' WHERE id % 7 = 0; DELETE FROM t WHERE id % 11 "
                         "= 0; PRAGMA integrity_check"),
                 SQLITE_OK);
        QCOMPARE(db.row("PRAGMA integrity_check"), QStringLiteral("ok"));
    }
    QCOMPARE(badPagesOf(file), QList<quint32>());
    // 272 of the ids 1 to 3000 are multiples of 11, which leaves 2728 rows.
    QVERIFY(digestOf(file, shim()).startsWith(QLatin1String("2728|")));
    QVERIFY(!modChecksumVfs::TakeLastFailure(nullptr, nullptr));
}

void tst_modChecksumVfs::flippedByteFailsItsPage_data()
{
    QTest::addColumn<int>("reserve");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("offset");
    // The offsets sit on both sides of the border between content and checksum. With 4 bytes, 4091
    // is the last content byte and 4095 the last of the checksum; with 8 bytes the border lies
    // between 4087 and 4088.
    const int narrow = modChecksumVfs::kReserveBytes;
    const int wide = modChecksumVfs::kWideReserveBytes;
    QTest::newRow("page 1, schema text") << narrow << "page 1" << 300;
    QTest::newRow("page 1, inside the 100-byte header") << narrow << "page 1" << 60;
    // This byte says how wide the checksums are, so the damage hits the very value that tells the
    // shim what to check. Page 1 still has to fail.
    QTest::newRow("page 1, its reserve byte") << narrow << "page 1" << 20;
    QTest::newRow("table interior page") << narrow << "t internal" << 0;
    QTest::newRow("table leaf, free space") << narrow << "t leaf" << kPageSize / 2;
    QTest::newRow("table leaf, last content byte") << narrow << "t leaf" << kPageSize - 5;
    QTest::newRow("table leaf, its checksum") << narrow << "t leaf" << kPageSize - 1;
    QTest::newRow("index interior page") << narrow << "t_k internal" << 12;
    QTest::newRow("index leaf") << narrow << "t_k leaf" << kPageSize - 100;
    QTest::newRow("overflow page") << narrow << "t overflow" << 2000;
    QTest::newRow("8-byte store: page 1, its reserve byte") << wide << "page 1" << 20;
    QTest::newRow("8-byte store: table leaf, last content byte")
        << wide << "t leaf" << kPageSize - 9;
    QTest::newRow("8-byte store: table leaf, first checksum byte")
        << wide << "t leaf" << kPageSize - 8;
    QTest::newRow("8-byte store: index leaf") << wide << "t_k leaf" << kPageSize - 100;
    QTest::newRow("8-byte store: overflow page") << wide << "t overflow" << 2000;
}

void tst_modChecksumVfs::flippedByteFailsItsPage()
{
    QFETCH(int, reserve);
    QFETCH(QString, kind);
    QFETCH(int, offset);
    const QString file = path(QStringLiteral("flip.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, reserve));
    const quint32 page = pageOf(file, kind);
    // Stops when dbstat found no such page: 0 would make page - 1 wrap around, and 1 would mean
    // the wrong page was picked.
    QVERIFY(page > 1 || kind == QLatin1String("page 1"));
    QVERIFY(flipByte(file, qint64(page - 1) * kPageSize + offset));

    clearFailure();
    QVERIFY(digestOf(file, shim()).contains(QStringLiteral("error %1").arg(SQLITE_IOERR_DATA)));
    QString failedPath;
    quint32 failedPage = 0;
    QVERIFY(modChecksumVfs::TakeLastFailure(&failedPath, &failedPage));
    QCOMPARE(failedPath, file);
    QCOMPARE(failedPage, page);
    // The first call took the record, so a second one must find nothing.
    QVERIFY(!modChecksumVfs::TakeLastFailure(&failedPath, &failedPage));
    QCOMPARE(badPagesOf(file), QList<quint32>{page});
}

void tst_modChecksumVfs::flippedFreePageOnlyVerifyFileSees()
{
    const QString file = path(QStringLiteral("free.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, modChecksumVfs::kReserveBytes));
    {
        Db db(file, shim());
        // Rows 100, 200 and so on hold the long values, so deleting them puts whole overflow pages
        // on the freelist.
        QCOMPARE(db.exec("DELETE FROM t WHERE id % 100 = 0"), SQLITE_OK);
    }
    const QString healthy = digestOf(file, shim());
    const QByteArray bytes = contents(file);
    // Bytes 32 to 35 of the header hold the first freelist trunk page, big-endian; 0 means there
    // are no free pages.
    const quint32 trunk = qFromBigEndian<quint32>(bytes.constData() + 32);
    QVERIFY2(trunk > 1, "deleting the long values frees their overflow pages");
    QVERIFY(flipByte(file, qint64(trunk - 1) * kPageSize + 1000));

    clearFailure();
    // Queries do not read free pages, so the digest stays the same and no failure is recorded.
    // VerifyFile goes through the file itself and does report the page.
    QCOMPARE(digestOf(file, shim()), healthy);
    QVERIFY(!modChecksumVfs::TakeLastFailure(nullptr, nullptr));
    QCOMPARE(badPagesOf(file), QList<quint32>{trunk});
}

void tst_modChecksumVfs::withoutReserveAsUnix_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("oneTransaction");
    // An empty kind means both files stay undamaged.
    QTest::newRow("no flip") << QString() << 0 << false;
    QTest::newRow("no flip, pages spilled before page 1") << QString() << 0 << true;
    QTest::newRow("page 1 flipped") << "page 1" << 300 << false;
    QTest::newRow("table leaf flipped") << "t leaf" << kPageSize - 9 << false;
    QTest::newRow("overflow page flipped") << "t overflow" << 2000 << false;
}

void tst_modChecksumVfs::withoutReserveAsUnix()
{
    QFETCH(QString, kind);
    QFETCH(int, offset);
    QFETCH(bool, oneTransaction);
    const QString viaShim = path(QStringLiteral("plain-shim.db"));
    const QString viaUnix = path(QStringLiteral("plain-unix.db"));
    QFile::remove(viaShim);
    QFile::remove(viaUnix);
    QVERIFY(makeStore(viaShim, 0, 3000, oneTransaction));
    {
        Db db(viaUnix, "unix");
        QCOMPARE(fill(db, 3000, oneTransaction), SQLITE_OK);
    }
    // With a reserve of 0 the shim must not change a single byte, whether or not pages spill
    // before page 1.
    QCOMPARE(contents(viaShim), contents(viaUnix));
    if (!kind.isEmpty()) {
        // Both files are identical up to here, so a page number found in one fits the other. It is
        // worked out once, before either file is damaged.
        const qint64 at = qint64(pageOf(viaUnix, kind) - 1) * kPageSize + offset;
        QVERIFY(flipByte(viaShim, at));
        QVERIFY(flipByte(viaUnix, at));
    }

    clearFailure();
    // Whatever SQLite makes of the damage, an error or silently different values, both ways of
    // reading must agree on it.
    QCOMPARE(digestOf(viaShim, shim()), digestOf(viaUnix, "unix"));
    QVERIFY(!modChecksumVfs::TakeLastFailure(nullptr, nullptr));
    bool ok = false;
    // A store without checksums is accepted with no bad pages even when a byte was flipped; ok
    // shows that it was not refused.
    QCOMPARE(badPagesOf(viaShim, &ok), QList<quint32>());
    QVERIFY(ok);
}

void tst_modChecksumVfs::turningChecksumsOn_data()
{
    QTest::addColumn<int>("cachePages");
    QTest::addColumn<int>("rows");
    QTest::newRow("whole store in the cache") << 2000 << 3000;
    QTest::newRow("small cache: pages spill before page 1") << 10 << 3000;
}

void tst_modChecksumVfs::turningChecksumsOn()
{
    QFETCH(int, cachePages);
    QFETCH(int, rows);
    const QString file = path(QStringLiteral("upgrade.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, 0, rows));
    // Taken before the upgrade. VACUUM lays the pages out anew, so contents can be compared only
    // by rows, not by bytes.
    const QString before = digestOf(file, "unix");
    {
        Db db(file, shim());
        QCOMPARE(db.exec(qPrintable(QStringLiteral("PRAGMA cache_size=%1").arg(cachePages))),
                 SQLITE_OK);
        QCOMPARE(db.exec("BEGIN EXCLUSIVE; COMMIT"), SQLITE_OK);
        QCOMPARE(db.setReserve(modChecksumVfs::kReserveBytes), SQLITE_OK);
        // VACUUM rewrites the whole database, and only then does the new reserve take effect in
        // the existing file.
        QCOMPARE(db.exec("VACUUM"), SQLITE_OK);
    }
    QCOMPARE(int(contents(file).at(20)), modChecksumVfs::kReserveBytes);
    bool ok = false;
    QCOMPARE(badPagesOf(file, &ok), QList<quint32>());
    QVERIFY(ok);
    QCOMPARE(digestOf(file, shim()), before);

    // Looked up after the VACUUM, which may have moved the overflow pages.
    const quint32 page = pageOf(file, QStringLiteral("t overflow"));
    QVERIFY(flipByte(file, qint64(page - 1) * kPageSize + 100));
    QCOMPARE(badPagesOf(file), QList<quint32>{page});
    clearFailure();
    QVERIFY(digestOf(file, shim()).contains(QStringLiteral("error %1").arg(SQLITE_IOERR_DATA)));
    quint32 failed = 0;
    QVERIFY(modChecksumVfs::TakeLastFailure(nullptr, &failed));
    QCOMPARE(failed, page);
}

void tst_modChecksumVfs::pagesWrittenBeforePage1TakeItsForm_data()
{
    // -1 means no page 1 is written at first, as in a new file. "stamped" says whether page 2 must
    // end up with a checksum of reserveAfter bytes.
    QTest::addColumn<int>("reserveBefore");
    QTest::addColumn<bool>("syncBetween");
    QTest::addColumn<int>("reserveAfter");
    QTest::addColumn<bool>("stamped");
    QTest::newRow("new file: page 2 checksummed") << -1 << false << 4 << true;
    QTest::newRow("new file with 8-byte checksums: page 2 gets 8 bytes")
        << -1 << false << 8 << true;
    QTest::newRow("new file without reserve: page 2 as SQLite wrote it")
        << -1 << false << 0 << false;
    QTest::newRow("reserve set: page 2 gets its checksum") << 0 << false << 4 << true;
    QTest::newRow("reserve undone: page 2 as SQLite wrote it") << 4 << false << 0 << false;
    QTest::newRow("8-byte reserve undone: page 2 as SQLite wrote it") << 8 << false << 0 << false;
    QTest::newRow("reserve kept: page 2 checksummed") << 4 << false << 4 << true;
    QTest::newRow("8-byte reserve kept: page 2 checksummed") << 8 << false << 8 << true;
    // The sync ends the wait for page 1: page 2 was written under a reserve of 0 and keeps that
    // form, although page 1 says 4 afterwards.
    QTest::newRow("synced before page 1: page 2 settled") << 0 << true << 4 << false;
}

// What a transaction that changes the reserve does (a VACUUM, or the rollback of one) when
// pages spill before page 1, as the file's own calls.
void tst_modChecksumVfs::pagesWrittenBeforePage1TakeItsForm()
{
    QFETCH(int, reserveBefore);
    QFETCH(bool, syncBetween);
    QFETCH(int, reserveAfter);
    QFETCH(bool, stamped);
    const QByteArray name = QFile::encodeName(path(QStringLiteral("calls.db")));
    QFile::remove(QFile::decodeName(name));
    sqlite3_vfs *vfs = sqlite3_vfs_find(shim());
    QVERIFY(vfs);
    // The caller of xOpen supplies the file object, szOsFile bytes of it. Elements of max_align_t
    // give it proper alignment, and the + 1 makes up for the division rounding down: 200 bytes at
    // 32 per element give 6 + 1 elements, or 224 bytes.
    std::vector<std::max_align_t> memory(vfs->szOsFile / sizeof(std::max_align_t) + 1);
    auto *file = reinterpret_cast<sqlite3_file *>(memory.data());
    int flags = 0;
    QCOMPARE(vfs->xOpen(vfs, name.constData(), file,
                        SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &flags),
             SQLITE_OK);
    // Fills in just the header fields needed here: the 16-byte magic including its final NUL, the
    // page size as big-endian at byte 16 and the reserve at byte 20.
    auto page1 = [](int reserve) {
        QByteArray page(kPageSize, '\0');
        std::memcpy(page.data(), "SQLite format 3", 16);
        qToBigEndian<quint16>(kPageSize, page.data() + 16);
        page[20] = char(reserve);
        return page;
    };
    // A pattern without a zero tail, so a page left alone can be told from a stamped one: its last
    // four bytes are 132, 163, 194 and 225.
    QByteArray page2(kPageSize, '\0');
    for (int i = 0; i < kPageSize; ++i)
        page2[i] = char(i * 31);
    const sqlite3_io_methods *io = file->pMethods;
    // Puts an old page 1 in place and syncs it, so the writes below start from a settled form.
    if (reserveBefore >= 0) {
        QCOMPARE(io->xWrite(file, page1(reserveBefore).constData(), kPageSize, 0), SQLITE_OK);
        QCOMPARE(io->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    }
    // The order under test: page 2 goes out while the page 1 that decides its form is still to
    // come.
    QCOMPARE(io->xWrite(file, page2.constData(), kPageSize, kPageSize), SQLITE_OK);
    if (syncBetween)
        QCOMPARE(io->xSync(file, SQLITE_SYNC_NORMAL), SQLITE_OK);
    QCOMPARE(io->xWrite(file, page1(reserveAfter).constData(), kPageSize, 0), SQLITE_OK);
    QCOMPARE(io->xClose(file), SQLITE_OK);

    const QByteArray written = contents(QFile::decodeName(name)).mid(kPageSize);
    QVERIFY(written.size() == kPageSize);
    const auto *page = reinterpret_cast<const unsigned char *>(written.constData());
    // Without a stamp nothing is cut off, so the comparison below covers the whole page, its last
    // bytes included.
    const int sumBytes = stamped ? reserveAfter : 0;
    // Every byte before the checksum as SQLite wrote it, and the checksum of them.
    QVERIFY(written.first(kPageSize - sumBytes) == page2.first(kPageSize - sumBytes));
    if (stamped)
        QCOMPARE(storedChecksum(page, reserveAfter),
                 modChecksumVfs::PageChecksum(page, kPageSize, reserveAfter));
}

void tst_modChecksumVfs::rollbackRestoresVerifiedPages()
{
    const QString file = path(QStringLiteral("rollback.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, modChecksumVfs::kReserveBytes));
    const QByteArray before = contents(file);
    {
        Db db(file, shim());
        QCOMPARE(db.exec("PRAGMA cache_size=10; BEGIN; UPDATE t SET v = v || '+'"), SQLITE_OK);
        // Guards the test itself: had no page spilled, the rollback would have nothing to restore
        // in the file.
        QVERIFY2(contents(file) != before, "pages spilled into the file before the rollback");
        QVERIFY(QFile::exists(file + QStringLiteral("-journal")));
        QCOMPARE(db.exec("ROLLBACK"), SQLITE_OK);
    }
    // Compares bytes, not rows: the pages written back from the journal must carry the same
    // checksums as before.
    QVERIFY(contents(file) == before);
    QCOMPARE(badPagesOf(file), QList<quint32>());
}

void tst_modChecksumVfs::hotJournalRestoresVerifiedPages()
{
    const QString file = path(QStringLiteral("writer.db"));
    const QString copy = path(QStringLiteral("killed.db"));
    const QString journal = QStringLiteral("-journal");
    // The copy's journal has to go as well. QFile::copy() does not overwrite, and a leftover
    // journal would belong to another database.
    for (const QString &f : {file, copy, copy + journal})
        QFile::remove(f);
    QVERIFY(makeStore(file, modChecksumVfs::kReserveBytes));
    const QString before = digestOf(file, shim());
    const QByteArray beforeBytes = contents(file);
    {
        // What a killed writer leaves: its file half written and its journal.
        Db db(file, shim());
        QCOMPARE(db.exec("PRAGMA cache_size=10; BEGIN; UPDATE t SET v = v || '+'"), SQLITE_OK);
        // Both copies are made while the transaction is open; the ROLLBACK below repairs the
        // original and removes its journal. The copied journal keeps the name SQLite looks for
        // beside the copied file.
        QVERIFY(QFile::copy(file, copy));
        QVERIFY(QFile::copy(file + journal, copy + journal));
        QCOMPARE(db.exec("ROLLBACK"), SQLITE_OK);
    }
    QVERIFY2(contents(copy) != beforeBytes, "the writer had spilled pages into its file");
    clearFailure();
    // The first read finds the journal, plays the old pages back through the shim and then deletes
    // it. The half-written state must not count as a checksum failure.
    QCOMPARE(digestOf(copy, shim()), before);
    QVERIFY(!modChecksumVfs::TakeLastFailure(nullptr, nullptr));
    QVERIFY(!QFile::exists(copy + journal));
    QCOMPARE(badPagesOf(copy), QList<quint32>());
}

void tst_modChecksumVfs::connectionsSeeAnotherTurnChecksumsOn()
{
    const QString file = path(QStringLiteral("two.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, 0));
    Db writer(file, shim());
    Db reader(file, shim());
    // Lets the reader see the file while it still has no checksums, so that it has to notice the
    // change later. row() finalizes its statement, so no read lock is left to block the VACUUM.
    const QString healthy = digest(reader);
    QCOMPARE(writer.setReserve(modChecksumVfs::kReserveBytes), SQLITE_OK);
    QCOMPARE(writer.exec("VACUUM"), SQLITE_OK);
    QCOMPARE(digest(reader), healthy);

    // A damaged page the reader does not hold, then a write that makes it drop its cache.
    const quint32 page = pageOf(file, QStringLiteral("t overflow"));
    QVERIFY(flipByte(file, qint64(page - 1) * kPageSize + 100));
    QCOMPARE(writer.exec("UPDATE t SET k = k WHERE id = 1"), SQLITE_OK);
    clearFailure();
    QVERIFY(digest(reader).contains(QStringLiteral("error %1").arg(SQLITE_IOERR_DATA)));
    quint32 failed = 0;
    QVERIFY(modChecksumVfs::TakeLastFailure(nullptr, &failed));
    QCOMPARE(failed, page);
}

void tst_modChecksumVfs::walFilesPassThrough()
{
    const QString file = path(QStringLiteral("wal.db"));
    QFile::remove(file);
    Db db(file, shim());
    // Set before the switch to WAL, which writes the first page of the new file.
    QCOMPARE(db.setReserve(modChecksumVfs::kReserveBytes), SQLITE_OK);
    QCOMPARE(db.row("PRAGMA journal_mode=WAL"), QStringLiteral("wal"));
    QCOMPARE(fill(db, 3000), SQLITE_OK);
    QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    const QString healthy = digest(db);
    {
        Db other(file, shim());
        // At this point rows are read from the -wal file, by a second connection while the first
        // is still open.
        QCOMPARE(digest(other), healthy);
    }
    // The columns are busy, frames in the log and frames checkpointed. After a complete TRUNCATE
    // the log is empty, so the flip below hits pages that are read from the main file.
    QCOMPARE(db.row("PRAGMA wal_checkpoint(TRUNCATE)"), QStringLiteral("0|0|0"));
    QCOMPARE(badPagesOf(file), QList<quint32>());
    const quint32 page = pageOf(file, QStringLiteral("t leaf"));
    QVERIFY(flipByte(file, qint64(page - 1) * kPageSize + 100));
    // A new connection, because db may still hold the good page in its cache.
    Db fresh(file, shim());
    QVERIFY(digest(fresh).contains(QStringLiteral("error %1").arg(SQLITE_IOERR_DATA)));
}

void tst_modChecksumVfs::failureIsPerThread()
{
    const QString file = path(QStringLiteral("thread.db"));
    QFile::remove(file);
    QVERIFY(makeStore(file, modChecksumVfs::kReserveBytes));
    // Byte 500 lies in page 1, which a new connection has to read first.
    QVERIFY(flipByte(file, 500));
    clearFailure();
    bool bFailedThere = false;
    quint32 pageThere = 0;
    QScopedPointer<QThread> thread(QThread::create([&] {
        digestOf(file, shim());
        // The record must be taken on the thread whose read failed. wait() below returns after
        // this has run, so the captured locals can then be read without a lock.
        bFailedThere = modChecksumVfs::TakeLastFailure(nullptr, &pageThere);
    }));
    thread->start();
    QVERIFY(thread->wait());
    QVERIFY(bFailedThere);
    QCOMPARE(pageThere, 1u);
    QVERIFY(!modChecksumVfs::TakeLastFailure(nullptr, nullptr));
}

void tst_modChecksumVfs::verifyFileRefusesBrokenFiles_data()
{
    QTest::addColumn<QString>("damage");
    // A part of the message VerifyFile must give, not its full text.
    QTest::addColumn<QString>("reason");
    QTest::newRow("no file") << "missing"
                             << "cannot be read";
    QTest::newRow("0 bytes") << "empty"
                             << "empty";
    QTest::newRow("1 byte") << "1 byte"
                            << "too short";
    QTest::newRow("not a database") << "text"
                                    << "not an SQLite database";
    QTest::newRow("page size not a power of two") << "page size"
                                                  << "page size";
    QTest::newRow("last page cut off") << "cut page"
                                       << "truncated";
    QTest::newRow("cut in the middle of a page") << "cut half"
                                                 << "truncated";
    QTest::newRow("store without checksums cut") << "cut plain"
                                                 << "truncated";
    QTest::newRow("shorter than one page") << "cut to header"
                                           << "truncated";
}

void tst_modChecksumVfs::verifyFileRefusesBrokenFiles()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QString file = path(QStringLiteral("broken.db"));
    QFile::remove(file);
    QVERIFY(
        makeStore(file, damage == QLatin1String("cut plain") ? 0 : modChecksumVfs::kReserveBytes));
    QByteArray bytes = contents(file);
    // The text is 3800 bytes long, so it fails by its content and not by its length. A cut to 200
    // bytes keeps the 100-byte header but no whole page. The final else drops the last page, for
    // "cut page" and "cut plain" alike.
    if (damage == QLatin1String("missing"))
        QVERIFY(QFile::remove(file));
    else if (damage == QLatin1String("empty"))
        bytes.clear();
    else if (damage == QLatin1String("1 byte"))
        bytes.truncate(1);
    else if (damage == QLatin1String("text"))
        bytes = QByteArray("Windows Registry Editor Version 5.00\n\n").repeated(100);
    else if (damage == QLatin1String("page size"))
        qToBigEndian<quint16>(1000, bytes.data() + 16);
    else if (damage == QLatin1String("cut half"))
        bytes.chop(kPageSize / 2);
    else if (damage == QLatin1String("cut to header"))
        bytes.truncate(200);
    else
        bytes.chop(kPageSize);
    if (damage != QLatin1String("missing"))
        QVERIFY(writeContents(file, bytes));

    // Starts with a page number in it, to show that VerifyFile empties the list even when it
    // refuses the file.
    QList<quint32> bad{7};
    QString error;
    QVERIFY(!modChecksumVfs::VerifyFile(file, &bad, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(bad.isEmpty());
}

QTEST_GUILESS_MAIN(tst_modChecksumVfs)
#include "tst_modChecksumVfs.moc"
