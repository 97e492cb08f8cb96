#pragma once

#include <QByteArray>
#include <QString>

#include "IPrivilegedSave.h"

// Saves the settings through velconfig-helper on the system bus, for a user who cannot write
// the store: the helper asks polkit (the desktop may ask for a password) and writes the store.
class clsPrivilegedSave : public IPrivilegedSave
{
public:
    // Long enough for the user to type a password, longer than the helper waits for polkit.
    static constexpr int kDefaultTimeoutMs = 5 * 60 * 1000;
    // Asking which store the helper writes needs no password: the bus's own default wait.
    static constexpr int kStoreTimeoutMs = 25 * 1000;

    // Sends an exported settings document and waits for the helper's answer, repainting
    // meanwhile but taking no user input; first asks which store the helper writes, and sends
    // nothing when that is not store (the same file by another path is the same store).
    // loadedChange is the store's change counter when the settings were read (-1: save over
    // whatever the store holds); *change gets the one the save left (-1 when unknown). False
    // with *result set to the helper's result (PrivilegedSave::Result, or -1 when the helper
    // could not be asked or writes another store) and *error to its own message, or to why it
    // could not be asked.
    bool Save(const QByteArray &document, const QString &store, qint64 loadedChange, qint64 *change,
              qint32 *result, QString *error) override;

    int Timeout() const { return m_lTimeoutMs; }
    void SetTimeout(int ms) { m_lTimeoutMs = ms; }

private:
    int m_lTimeoutMs = kDefaultTimeoutMs;
};
