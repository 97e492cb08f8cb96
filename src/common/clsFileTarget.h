#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>

// The file that a write is to replace, found once: the folder it is in, held open, and its name
// there, after the links to it that may be followed. Everything after works on that folder and
// name, so a link changed meanwhile changes nothing; the file found is told apart from one put
// in its place by its device and inode.
class clsFileTarget
{
public:
    clsFileTarget() = default;
    ~clsFileTarget();
    clsFileTarget(const clsFileTarget &) = delete;
    clsFileTarget &operator=(const clsFileTarget &) = delete;

    // Follows strPath's links in its last part and holds the folder. Refused: a device, a pipe, a
    // folder; a link in a folder all may write with the sticky bit, made by neither this user nor
    // the folder's owner (the kernel would not follow it for a plain write either); as root, any
    // link made by neither root nor the user running the program, in any folder (root would
    // otherwise replace whatever file another user's link names).
    bool Resolve(const QString &strPath, QString *error);
    // Finds where strPath's links lead as a reader such as SQLite does, following every link
    // whoever made it: for telling what a path is, never for writing through it.
    bool Locate(const QString &strPath, QString *error);

    // The folder (a descriptor for the *at calls) and the name in it.
    int Folder() const { return m_lFolder; }
    const QByteArray &Name() const { return m_name; }
    // Where the links led, for messages.
    QString Path() const { return m_strPath; }
    // Whether a file was there when Resolve looked.
    bool Exists() const { return m_bExists; }
    // Whether st is the status of the file Resolve found (same device and inode).
    bool IsFound(const struct stat &st) const
    {
        return m_bExists && st.st_dev == m_lDevice && st.st_ino == m_lInode;
    }

    // True when the name still holds what Resolve found: the same file, or still nothing. With
    // pFound, that file's status read through a descriptor of that very file.
    bool Unchanged(struct stat *pFound, QString *error) const;

private:
    bool Find(const QString &strPath, bool bTrustedLinksOnly, QString *error);

    int m_lFolder = -1;
    QByteArray m_name;
    QString m_strPath;
    bool m_bExists = false;
    dev_t m_lDevice = 0;
    ino_t m_lInode = 0;
};
