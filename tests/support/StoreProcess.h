#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// Running the store's programs as other processes in tests: with their own VELCONFIG_STORE,
// with the fault library preloaded (tests/support/storefault.cpp), or as an unprivileged user.
// Link the test with SQLite::SQLite3 for IntegrityCheck.
namespace StoreProcess {

// How to run a program as a user who does not own the store: as root through setpriv or
// runuser; otherwise this user already is one. skipReason says why that is not possible.
struct Unprivileged
{
    QString program;
    QStringList prefix;
    QString skipReason;
};

inline Unprivileged unprivileged()
{
    if (::geteuid() != 0)
        return {};
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!setpriv.isEmpty())
        return {setpriv,
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups")},
                {}};
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (!runuser.isEmpty())
        return {
            runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")}, {}};
    return {{},
            {},
            QStringLiteral("running as root without setpriv or runuser: cannot test "
                           "the store as an unprivileged user")};
}

struct Result
{
    int exitCode = -1; // -1 when it did not end normally
    bool killed = false;
    QByteArray out;
    QString err;
};

// Runs program with VELCONFIG_STORE=storePath and the extra environment; as the other user
// when as is given.
inline Result Run(const QString &program, const QStringList &args, const QString &storePath,
                  const QStringList &environment = {}, const Unprivileged *as = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), storePath);
    for (const QString &entry : environment) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    if (as && !as->program.isEmpty())
        process.start(as->program, as->prefix + QStringList{program} + args);
    else
        process.start(program, args);
    Result result;
    if (!process.waitForStarted() || !process.waitForFinished(120000)) {
        result.err = QStringLiteral("did not run: ") + process.errorString();
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.killed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.killed ? -1 : process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The environment that loads the fault library for the store at storePath, plus settings.
inline QStringList Faults(const QString &library, const QString &storePath,
                          const QStringList &settings)
{
    return QStringList{QStringLiteral("LD_PRELOAD=") + library,
                       QStringLiteral("VEL_FAULT_STORE=") + storePath} +
           settings;
}

// SQLite's own verdict on the file, "ok" when healthy; opened read-only, so a journal left
// behind is not rolled back by the check itself.
inline QString IntegrityCheck(const QString &path)
{
    sqlite3 *db = nullptr;
    QString verdict;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                verdict +=
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        }
        if (verdict.isEmpty())
            verdict = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return verdict;
}

// Gives every leaf page of the values a page type that does not exist; the number of pages
// spoiled, -1 when the file could not be read or written.
inline int CorruptValuePages(const QString &path)
{
    sqlite3 *db = nullptr;
    QList<qint64> pages;
    qint64 pageSize = 0;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT pageno FROM dbstat WHERE name='regvalue' AND "
                               "pagetype='leaf'",
                               -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                pages.append(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            pageSize = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    QFile file(path);
    if (pageSize <= 0 || !file.open(QIODevice::ReadWrite))
        return -1;
    for (const qint64 page : pages)
        if (!file.seek((page - 1) * pageSize) || file.write("\x07", 1) != 1)
            return -1;
    return int(pages.size());
}

inline QByteArray FileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace StoreProcess
