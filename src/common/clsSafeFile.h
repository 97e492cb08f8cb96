#pragma once

#include <functional>
#include <sys/types.h>

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include "clsFileTarget.h"

// A file written whole or not at all: the bytes go to a new file beside the target, which is
// renamed over the target by Commit once they are durable; until then, and on any failure, the
// target is left as it was. The target is found once (clsFileTarget): its folder and name are
// what every later step works on. The new file takes the owner, group and permission bits of
// the very file it replaces, never its set-user or set-group bit; a new target gets 0666 less
// the umask. The settings store and its side files are never a target (modProtectedFiles).
//
//     clsSafeFile file(path);
//     if (!file.Open(&error) || file.write(bytes) != bytes.size() || !file.Commit(&error)) ...
class clsSafeFile : public QIODevice
{
public:
    explicit clsSafeFile(const QString &strPath);
    ~clsSafeFile() override;

    // Finds the target and makes the new file beside it; refuses the settings store.
    bool Open(QString *error);
    // Replaces the target with what was written; false with *error when a write failed.
    bool Commit(QString *error);
    // Drops the new file; the target stays as it was.
    void close() override;
    bool isSequential() const override { return true; }

    // The new file's descriptor, for hints to the disk.
    int Handle() const { return m_lFd; }
    // Why the last write failed; "" when none did.
    QString WriteError() const { return m_strWriteError; }
    // For tests: runs once the target is found and before it is opened.
    void SetFoundHook(std::function<void()> hook) { m_cFoundHook = std::move(hook); }

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool Fail(int lErrno, QString *error);
    void RemoveNew();

    QString m_strPath;
    clsFileTarget m_cTarget;
    QByteArray m_newName;
    int m_lFd = -1;
    dev_t m_lDevice = 0;
    ino_t m_lInode = 0;
    QString m_strWriteError;
    std::function<void()> m_cFoundHook;
};
