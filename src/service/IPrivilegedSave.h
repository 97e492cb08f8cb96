#pragma once

#include <QByteArray>
#include <QString>

// The save for a user who cannot write the store, as the controller needs it: hand an exported
// settings document to something that may write it. velconfig-helper's client is the one in
// force unless another (a test's) was installed.
class IPrivilegedSave
{
public:
    virtual ~IPrivilegedSave() = default;

    // strStore: the store file the settings were read from; nothing is saved unless that is
    // the one written. lLoadedChange: the store's change counter when the settings were read
    // (-1: save over whatever the store holds); *plChange gets the one the save left (-1 when
    // unknown). False with *plResult set to a PrivilegedSave::Result (Unreachable when the bus
    // or the helper could not be reached, -1 when it gave no answer or the stores differ) and
    // *error to why, in the user's words.
    virtual bool Save(const QByteArray &document, const QString &strStore, qint64 lLoadedChange,
                      qint64 *plChange, qint32 *plResult, QString *error) = 0;
};

// The privileged save in force for this process.
IPrivilegedSave &PrivilegedSaver();
// Installs one (not owned; nullptr restores the helper's client). Returns the previous one.
IPrivilegedSave *SetPrivilegedSaver(IPrivilegedSave *saver);
