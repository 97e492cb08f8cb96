// clsSafeFile: a file replaced whole, on the file its target was found to be, with that file's
// owner and mode; as root, through no link another user made; never over the settings store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include "clsSafeFile.h"
#include "modProtectedFiles.h"

namespace {

// Stands for another user: only root can give a file to it, and no account is needed for that.
constexpr uid_t kOtherUid = 12345;
constexpr gid_t kOtherGid = 12345;

// Expected for a refused link in the user's folder and in root's folder; the sticky folder has its
// own message below.
const QString kRootMessage =
    QStringLiteral("it is a link that another user made, which root does not follow");
const QString kStickyMessage =
    QStringLiteral("it is a link that another user made in a folder all may write");

// The POSIX calls below take constData() of the returned temporary, which lives until the end of
// the full expression and so for the whole call.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The default owner is root, so an unprivileged caller must pass its own uid and gid or the chown
// fails. Returns true only if content, owner and mode were all set.
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode, uid_t uid = 0,
               gid_t gid = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // chown comes first because changing the owner can clear the set-user-id and set-group-id
    // bits; a 04755 file would otherwise end as 0755. The explicit chmod also makes the mode
    // independent of the umask.
    return ::chown(native(path).constData(), uid, gid) == 0 &&
           ::chmod(native(path).constData(), mode) == 0;
}

bool makeFolder(const QString &path, mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    return QDir().mkpath(path) && ::chown(native(path).constData(), uid, gid) == 0 &&
           ::chmod(native(path).constData(), mode) == 0;
}

// The target need not exist. lchown changes the link itself where chown would change the file it
// leads to, and a gid of -1 leaves the group as it is.
bool makeLink(const QString &target, const QString &link, uid_t uid)
{
    return ::symlink(native(target).constData(), native(link).constData()) == 0 &&
           ::lchown(native(link).constData(), uid, gid_t(-1)) == 0;
}

// The marker keeps a file that cannot be read from comparing equal to an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Owner, mode and content (a link's target) of every entry below a folder, by path.
QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> entries;
    // QDir::System brings in pipes and links whose target is missing, which would otherwise be
    // left out of the comparison. Links to folders are listed but not entered, so the "alias" link
    // to its own folder causes no endless walk.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // An entry that cannot be examined is left out, so one that vanishes shows up as a missing
        // key.
        if (::lstat(native(path).constData(), &st) != 0)
            continue;
        // st_mode is written in octal with its file type bits, as in "0:0 100644 " for root's 0644
        // file. A link put in place of a file therefore changes the entry even if owner and
        // permissions agree.
        QString entry = QStringLiteral("%1:%2 %3 ")
                            .arg(st.st_uid)
                            .arg(st.st_gid)
                            .arg(QString::number(st.st_mode, 8));
        // Only regular files are read: opening a named pipe for reading could wait forever for a
        // writer. A link is recorded by its target, so retargeting it is noticed too.
        if (S_ISLNK(st.st_mode))
            entry += QStringLiteral("-> ") + QFile::symLinkTarget(path);
        else if (S_ISREG(st.st_mode))
            entry += QString::fromLatin1(readFile(path).toHex());
        entries.insert(path, entry);
    }
    return entries;
}

struct Status
{
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};

// Describes a link itself, not its target. If the path is not there, both ids are -1 and the mode
// is 0.
Status statusOf(const QString &path)
{
    struct stat st;
    if (::lstat(native(path).constData(), &st) != 0)
        return {uid_t(-1), gid_t(-1), 0};
    // The mask keeps the permissions with the set-user-id, set-group-id and sticky bits and drops
    // the file type, so modes compare with plain values such as 0644.
    return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

// The whole export in one call: Open, write, Commit. A return before Commit destroys the object
// and so drops what was written. On failure *error holds the reason that the tests compare.
bool save(const QString &path, const QByteArray &bytes, QString *error,
          std::function<void()> found = {})
{
    clsSafeFile file(path);
    // Set before Open, during which the hook runs: after the target has been found and before it
    // is opened. That lets a test change the folder at exactly this point.
    file.SetFoundHook(std::move(found));
    if (!file.Open(error))
        return false;
    if (file.write(bytes) != bytes.size()) {
        *error = file.WriteError();
        return false;
    }
    return file.Commit(error);
}

mode_t currentUmask()
{
    // umask can only be read by setting it, so it is put back at once. A file made by another
    // thread in between would get no mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

class tst_clsSafeFile : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheReplacedFilesOwnerAndMode_data();
    void keepsTheReplacedFilesOwnerAndMode();
    void rootThroughLinks_data();
    void rootThroughLinks();
    void linkSwappedAfterItWasFollowed();
    void fileSwappedAfterItWasFound_data();
    void fileSwappedAfterItWasFound();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void unfinishedWriteLeavesTheFileWhole();
    void neverWritesOverTheStore_data();
    void neverWritesOverTheStore();
};

void tst_clsSafeFile::keepsTheReplacedFilesOwnerAndMode_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("expectedMode");
    const uint self = ::geteuid();
    // The mode column is unused here, as no file is made beforehand. With a umask of 022 the
    // expected mode is 0666 & ~022 = 0644.
    QTest::newRow("a new file: 0666 less the umask")
        << false << self << 0u << (0666u & ~currentUmask());
    QTest::newRow("own 0640 file stays 0640") << true << self << 0640u << 0640u;
    // The permission bits survive a replacement but the special bits do not: 04755 & 0777 = 0755,
    // and in the next row 03775 & 0777 = 0775.
    QTest::newRow("set-user-id 04755 file -> 0755") << true << self << 04755u << 0755u;
    QTest::newRow("set-group-id, sticky 03775 file -> 0775") << true << self << 03775u << 0775u;
    // Added only for root, since an unprivileged process cannot give the earlier file to another
    // user. Mode 0604 differs from what a umask of 022 gives a new file, so a mode that was not
    // carried over shows.
    if (::geteuid() == 0)
        QTest::newRow("root: another user's 0604 file keeps its owner")
            << true << uint(kOtherUid) << 0604u << 0604u;
}

void tst_clsSafeFile::keepsTheReplacedFilesOwnerAndMode()
{
    QFETCH(bool, exists);
    QFETCH(uint, uid);
    QFETCH(uint, mode);
    QFETCH(uint, expectedMode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xml"));
    // The group follows the owner column: the process's own group for its own file, the foreign
    // one for the foreign file.
    const gid_t gid = uid == ::geteuid() ? ::getegid() : kOtherGid;
    if (exists)
        QVERIFY(writeFile(path, "earlier", mode, uid, gid));
    QString error;
    QVERIFY2(save(path, "new", &error), qPrintable(error));
    QCOMPARE(readFile(path), QByteArray("new"));
    const Status after = statusOf(path);
    QCOMPARE(uint(after.uid), exists ? uid : uint(::geteuid()));
    QCOMPARE(uint(after.mode), expectedMode);
    if (exists)
        QCOMPARE(after.gid, gid);
    // The listing includes hidden files, so a temporary file left behind by the export would fail
    // the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("out.xml")});
}

// Root exports to a name in a folder of some kind, which another user may have made a link to
// a file of any kind: whatever the export does, no file but the one it was asked to write (and
// followed links lead to) changes owner, mode or content.
void tst_clsSafeFile::rootThroughLinks_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<uint>("linkOwner");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("why"); // "" when the link is followed
    const struct
    {
        const char *name;
        const char *folder;
    } folders[] = {
        {"user-owned folder", "user"}, {"sticky folder", "sticky"}, {"root-owned folder", "root"}};
    const struct
    {
        const char *name;
        const char *target;
    } targets[] = {{"root-only file", "secret/shadow"},
                   {"the user's 0666 file", "home/open.xml"},
                   {"set-user-id program", "bin/tool"},
                   {"no file yet", "secret/new.xml"}};
    // Three folders, four targets and two link owners give 24 rows.
    for (const auto &f : folders) {
        for (const auto &t : targets) {
            QTest::addRow("%s, root's link to a %s", f.name, t.name)
                << f.folder << 0u << t.target << QString();
            // The reason depends on the folder alone, not on the target: even a link to the user's
            // own 0666 file is refused, and so is a user's link lying in root's folder.
            QTest::addRow("%s, the user's link to a %s", f.name, t.name)
                << f.folder << uint(kOtherUid) << t.target
                << (QLatin1String(f.folder) == QLatin1String("sticky") ? kStickyMessage
                                                                       : kRootMessage);
        }
    }
}

void tst_clsSafeFile::rootThroughLinks()
{
    QFETCH(QString, folder);
    QFETCH(uint, linkOwner);
    QFETCH(QString, target);
    QFETCH(QString, why);
    if (::geteuid() != 0)
        QSKIP("needs root, whose export this is, and to give files to another user");
    QTemporaryDir dir;
    const QString top = dir.path();
    QVERIFY(makeFolder(top + QStringLiteral("/secret"), 0700));
    QVERIFY(makeFolder(top + QStringLiteral("/bin"), 0755));
    QVERIFY(makeFolder(top + QStringLiteral("/home"), 0755, kOtherUid, kOtherGid));
    QVERIFY(writeFile(top + QStringLiteral("/secret/shadow"), "root's secret", 0600));
    QVERIFY(writeFile(top + QStringLiteral("/home/open.xml"), "the user's", 0666, kOtherUid,
                      kOtherGid));
    QVERIFY(writeFile(top + QStringLiteral("/bin/tool"), "a program", 04755));
    const QString shared = top + QStringLiteral("/shared");
    // The folder column decides who may put names into "shared": "user" gives it to the other user
    // as 0755, "sticky" leaves it with root as 01777, and "root" leaves it with root as 0755.
    if (folder == QLatin1String("user"))
        QVERIFY(makeFolder(shared, 0755, kOtherUid, kOtherGid));
    else
        QVERIFY(makeFolder(shared, folder == QLatin1String("sticky") ? 01777 : 0755));
    const QString link = shared + QStringLiteral("/vel.xml");
    const QString targetPath = top + QLatin1Char('/') + target;
    QVERIFY(makeLink(targetPath, link, linkOwner));

    const bool followed = why.isEmpty();
    // Taken after the last setup step, so a later difference comes from the export. It covers the
    // link and all the targets, not just the one this row uses.
    QMap<QString, QString> before = snapshot(top);
    const Status earlier = statusOf(targetPath);
    // For secret/new.xml this is false, and the -1 ids in earlier are then not used.
    const bool existed = before.contains(targetPath);
    // A followed target is meant to change, so it is taken out of both snapshots and checked
    // separately. For a new file there is nothing to remove here; only the later snapshot has the
    // entry.
    if (followed)
        before.remove(targetPath);
    QString error;
    QCOMPARE(save(link, "exported", &error), followed);
    QMap<QString, QString> after = snapshot(top);
    if (followed) {
        QCOMPARE(readFile(targetPath), QByteArray("exported"));
        const Status now = statusOf(targetPath);
        QCOMPARE(now.uid, existed ? earlier.uid : 0);
        QCOMPARE(now.gid, existed ? earlier.gid : 0);
        // The set-user-id program is 04755 before and 0755 after. A file that was not there gets
        // 0666 less the umask and, as the lines above show, belongs to root.
        QCOMPARE(now.mode, existed ? mode_t(earlier.mode & 0777) : (0666 & ~currentUmask()));
        after.remove(targetPath);
    } else {
        QCOMPARE(error, why);
    }
    // Also catches a stray temporary file in one of the folders, and an export that replaced the
    // link instead of the file behind it.
    QCOMPARE(after, before);
}

// The check-then-open gap without a race: the link is pointed elsewhere once it was followed.
// The export writes what it found; the file the link names now is not touched.
void tst_clsSafeFile::linkSwappedAfterItWasFollowed()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.xml"));
    const QString second = dir.filePath(QStringLiteral("second.xml"));
    const QString link = dir.filePath(QStringLiteral("vel.xml"));
    // The two files differ in mode as well as content, so a mode taken from the wrong one would
    // show. All owners are the process itself, so root is not needed.
    QVERIFY(writeFile(first, "first", 0644, ::geteuid(), ::getegid()));
    QVERIFY(writeFile(second, "second", 0600, ::geteuid(), ::getegid()));
    QVERIFY(makeLink(first, link, ::geteuid()));
    QString error;
    bool swapped = false;
    // The hook removes the link and makes it again with the other target. The flag is true only if
    // the hook ran and both steps worked, so the test cannot pass without the swap.
    QVERIFY2(save(link, "exported", &error,
                  [&] { swapped = QFile::remove(link) && QFile::link(second, link); }),
             qPrintable(error));
    QVERIFY(swapped);
    QCOMPARE(readFile(first), QByteArray("exported"));
    QCOMPARE(statusOf(first).mode, mode_t(0644));
    QCOMPARE(readFile(second), QByteArray("second"));
    QCOMPARE(statusOf(second).mode, mode_t(0600));
    // The link keeps its new target: the export neither restores it nor puts a file in its place.
    QCOMPARE(QFile::symLinkTarget(link), second);
}

// The file found is replaced by another thing before it is opened: the export refuses, and
// what took its place stays as it is.
void tst_clsSafeFile::fileSwappedAfterItWasFound_data()
{
    QTest::addColumn<bool>("byLink");
    QTest::newRow("by another file") << false;
    QTest::newRow("by a link to another file") << true;
}

void tst_clsSafeFile::fileSwappedAfterItWasFound()
{
    QFETCH(bool, byLink);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vel.xml"));
    const QString other = dir.filePath(QStringLiteral("other.xml"));
    QVERIFY(writeFile(path, "earlier", 0644, ::geteuid(), ::getegid()));
    QVERIFY(writeFile(other, "other", 0600, ::geteuid(), ::getegid()));
    QString error;
    // The substitute is made under another name and renamed over vel.xml, so that name is never
    // missing in between. rename replaces the name itself, even when the substitute is a link.
    QVERIFY(!save(path, "exported", &error, [&] {
        const QString put = dir.filePath(QStringLiteral("put"));
        if (byLink)
            QFile::link(other, put);
        else
            QFile::copy(other, put);
        ::rename(native(put).constData(), native(path).constData());
    }));
    QCOMPARE(error, QStringLiteral("it was replaced by another file while it was being written"));
    QCOMPARE(readFile(other), QByteArray("other"));
    QCOMPARE(statusOf(other).mode, mode_t(0600));
    // What the hook put there is still there: a link in one row, a plain file in the other.
    QCOMPARE(QFileInfo(path).isSymLink(), byLink);
    // "put" was used up by the rename, so a third name here could only be a leftover of the
    // refused export.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("other.xml"), QStringLiteral("vel.xml")}));
}

void tst_clsSafeFile::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("named pipe") << "pipe"
                                << "it is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "it is not a regular file";
    QTest::newRow("a name ending in /") << "slash"
                                        << "it is not a regular file";
    QTest::newRow("a loop of links") << "loop"
                                     << "its links cannot be followed";
    // The text the system gives for ENOENT, while the reasons above are worded by the program.
    QTest::newRow("a folder that is not there") << "missing"
                                                << "No such file or directory";
    // %1 is filled in by the test, because the path lies in a temporary folder that does not exist
    // yet when the rows are built.
    QTest::newRow("a link into a folder that is not there")
        << "dangling"
        << "it is a link to %1, whose folder does not exist";
}

void tst_clsSafeFile::refusesWhatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("special"));
    if (kind == QLatin1String("pipe")) {
        // Opening a pipe for writing normally waits for a reader, and there is none here, so an
        // export that simply opened it would hang.
        QCOMPARE(::mkfifo(native(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder") || kind == QLatin1String("slash")) {
        QVERIFY(QDir().mkdir(path));
        // The folder exists in this row too; only the spelling of the name differs.
        if (kind == QLatin1String("slash"))
            path += QLatin1Char('/');
    } else if (kind == QLatin1String("loop")) {
        // The link names itself, so resolving it never reaches a file.
        QVERIFY(QFile::link(path, path));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("no/such/special")), path));
        why = why.arg(dir.filePath(QStringLiteral("no/such/special")));
    } else {
        // The same path as in the "dangling" row, but given directly. Without a link the plain
        // system error is expected.
        path = dir.filePath(QStringLiteral("no/such/special"));
    }
    const QMap<QString, QString> before = snapshot(dir.path());
    QString error;
    QVERIFY(!save(path, "exported", &error));
    QCOMPARE(error, why);
    // A refusal must leave no trace: no missing folder created, no temporary file left, and the
    // pipe, folder or link unchanged.
    QCOMPARE(snapshot(dir.path()), before);
}

void tst_clsSafeFile::unfinishedWriteLeavesTheFileWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vel.xml"));
    QVERIFY(writeFile(path, "earlier", 0644, ::geteuid(), ::getegid()));
    {
        // The block ends the object's life before the checks below, and its destructor has to
        // clean up.
        clsSafeFile file(path);
        QString error;
        QVERIFY2(file.Open(&error), qPrintable(error));
        QCOMPARE(file.write("half of it"), qint64(10));
        // The new bytes go to a second file in the same folder while vel.xml stays untouched; that
        // second file must be gone after the block.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // No Commit: dropped.
    }
    QCOMPARE(readFile(path), QByteArray("earlier"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("vel.xml")});
}

// An export to the settings store, under whatever name leads to it, or to a file SQLite keeps
// beside it, is refused before anything is made; a file merely beside the store is written.
void tst_clsSafeFile::neverWritesOverTheStore_data()
{
    QTest::addColumn<QString>("store");  // as the program names it
    QTest::addColumn<QString>("target"); // as the export names it
    QTest::addColumn<QString>("refusal");
    // %1 is the store's path as the program names it, even if that is a link, and not the file it
    // resolves to.
    const QString itself = QStringLiteral("the file is the settings store itself (store %1): "
                                          "write the export to another file");
    const QString journal = QStringLiteral("the file is one of the settings store's journal "
                                           "files (store %1): write the export to another file");
    QTest::newRow("the store by its path") << "registry.db"
                                           << "registry.db" << itself;
    QTest::newRow("a link to the store") << "registry.db"
                                         << "out.reg" << itself;
    // A hard link has a different path and no link to follow, so comparing resolved paths would
    // miss it; only the identity of the file tells.
    QTest::newRow("a hard link to the store") << "registry.db"
                                              << "hard.db" << itself;
    QTest::newRow("the store through a link to its folder") << "registry.db"
                                                            << "alias/registry.db" << itself;
    // None of the three companion files is created by the test, so they have to be recognized by
    // name: the store's name with -journal, -wal or -shm added.
    QTest::newRow("its rollback journal, not there now") << "registry.db"
                                                         << "registry.db-journal" << journal;
    QTest::newRow("its write-ahead log") << "registry.db"
                                         << "registry.db-wal" << journal;
    QTest::newRow("its shared-memory index") << "registry.db"
                                             << "registry.db-shm" << journal;
    // Neither name exists yet, so there is no file identity to compare and the path has to decide.
    QTest::newRow("a store not made yet") << "new.db"
                                          << "new.db" << itself;
    QTest::newRow("the file a store's link names") << "link.db"
                                                   << "data/real.db" << itself;
    // SQLite keeps the journal beside the real file, so for link.db the name to refuse is
    // data/real.db-journal.
    QTest::newRow("the journal beside the file a store's link names")
        << "link.db"
        << "data/real.db-journal" << journal;
    // The name begins with the store's name but has none of the journal endings, so a check for
    // the prefix alone would refuse too much.
    QTest::newRow("a file beside the store: written") << "registry.db"
                                                      << "registry.db.bak"
                                                      << "";
}

void tst_clsSafeFile::neverWritesOverTheStore()
{
    QFETCH(QString, store);
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QLatin1String(name)); };
    QVERIFY(writeFile(at("registry.db"), "SQLite format 3", 0644, ::geteuid(), ::getegid()));
    QCOMPARE(::link(native(at("registry.db")).constData(), native(at("hard.db")).constData()), 0);
    // The targets of the three links are relative and resolve against the folder of the link. "."
    // thus makes "alias" a second way into the same folder.
    QVERIFY(QFile::link(QStringLiteral("registry.db"), at("out.reg")));
    QVERIFY(QFile::link(QStringLiteral("."), at("alias")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("data")));
    QVERIFY(writeFile(at("data/real.db"), "SQLite format 3", 0644, ::geteuid(), ::getegid()));
    QVERIFY(QFile::link(QStringLiteral("data/real.db"), at("link.db")));
    const QString storePath = dir.filePath(store);
    // The store is not handed to clsSafeFile, so the two are joined by state kept behind
    // modProtectedFiles, and this call has to come before save(). Each row names its own store;
    // the tests declared earlier run before any store is named.
    modProtectedFiles::ProtectStore(storePath);

    const QMap<QString, QString> before = snapshot(dir.path());
    QString error;
    const bool written = save(dir.filePath(target), "exported", &error);
    if (refusal.isEmpty()) {
        QVERIFY2(written, qPrintable(error));
        QCOMPARE(readFile(dir.filePath(target)), QByteArray("exported"));
        // The row that is written ends here, because its folder has changed on purpose and the
        // comparison below would fail.
        return;
    }
    QVERIFY(!written);
    QCOMPARE(error, refusal.arg(storePath));
    // The snapshot includes the store, its links and data/real.db, so a refusal that came only
    // after something was created or changed would show.
    QCOMPARE(snapshot(dir.path()), before);
}

QTEST_GUILESS_MAIN(tst_clsSafeFile)
#include "tst_clsSafeFile.moc"
