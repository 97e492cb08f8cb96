#pragma once

#include <QByteArray>
#include <QString>

// Saves the settings through velconfig-helper on the system bus, for a user who cannot write
// the store: the helper asks polkit (the desktop may ask for a password) and writes the store.
class clsPrivilegedSave
{
public:
    // Long enough for the user to type a password, longer than the helper waits for polkit.
    static constexpr int kDefaultTimeoutMs = 5 * 60 * 1000;

    // Sends an exported settings document and waits for the helper's answer, repainting
    // meanwhile but taking no user input. False with *error set to the helper's own message,
    // or to why the helper could not be asked.
    bool Save(const QByteArray &document, QString *error);

    int Timeout() const { return m_timeoutMs; }
    void SetTimeout(int ms) { m_timeoutMs = ms; }

private:
    int m_timeoutMs = kDefaultTimeoutMs;
};
