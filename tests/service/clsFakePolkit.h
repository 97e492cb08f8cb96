#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include "clsPrivateBus.h"

// A private system bus with a fake polkit authority (fake_polkit) on it and velconfig-helper
// started on demand by D-Bus activation, with the environment of the test at Start (its
// VELCONFIG_STORE, say). Link the test with velfakepolkit.
//
//     TempStore store;
//     clsFakePolkit polkit;
//     QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
//     QVERIFY(polkit.SetAnswer("grant"));
class clsFakePolkit
{
public:
    clsFakePolkit() = default;
    ~clsFakePolkit();
    clsFakePolkit(const clsFakePolkit &) = delete;
    clsFakePolkit &operator=(const clsFakePolkit &) = delete;

    // bWithHelper false: the helper is not installed on this bus; policy: the bus's own rules
    // instead of anyone doing anything. False with Error() set when the bus or the authority
    // did not come up.
    bool Start(bool bWithHelper = true, int helperIdleMs = 2000, const QString &policy = QString());
    QString Folder() const { return m_bus.Folder(); }
    QString Error() const { return m_error; }
    QString Address() const { return m_bus.Address(); }

    // How CheckAuthorization answers: "grant", "refuse" (the default), "challenge" (not
    // authorized, a password could be asked: no agent runs), "dismiss" (not authorized, the
    // user closed the password dialog) or "error".
    bool SetAnswer(const QString &answer);
    // How long the authority takes to answer, as a user typing a password; < 0: not until
    // Release.
    bool SetDelay(int ms);
    // Sends the answers held back so far.
    bool Release();
    // What it was asked: "action=ID subject=KIND name=NAME pid=PID flags=N", one per call.
    QStringList Calls();

private:
    bool Control(const QString &method, const QVariantList &args, QVariant *result = nullptr);

    clsPrivateBus m_bus;
    QProcess m_authority;
    QString m_error;
};
