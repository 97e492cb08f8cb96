// The files installed with velconfig-helper name what the helper and its client use.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QXmlStreamReader>

#include "modPrivilegedSave.h"

// Each test reads one file through a path macro and holds it against the constants in
// PrivilegedSave or the installed helper's path, so a rename on one side only fails here. No bus
// or helper is started, and root isn't needed.
class tst_helperFiles : public QObject
{
    Q_OBJECT

private slots:
    void polkitActionIsOurs();
    void activationFileNamesTheHelper();
    void unitRunsTheHelperSandboxed_data();
    void unitRunsTheHelperSandboxed();
    void unitExposureIsLow();
    void manPageNamesTheInstalledHelper();
};

void tst_helperFiles::polkitActionIsOurs()
{
    QFile file(QStringLiteral(VEL_POLKIT_POLICY_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList actions;
    QHash<QString, QString> defaults;
    QString action;
    // atEnd() is also true after a parse error, so a broken file ends the loop early and is caught
    // by the hasError() check below it.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("action")) {
            action = xml.attributes().value(QLatin1String("id")).toString();
            actions << action;
        } else if (name.startsWith(QLatin1String("allow_"))) {
            // Reads on to the closing tag, leaving the loop to continue with the next element.
            defaults.insert(name, xml.readElementText());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The whole list is compared, so a second action fails too. That also makes the defaults
    // checked below certain to belong to this action, as they are collected without regard to
    // their parent.
    QCOMPARE(actions, QStringList{PrivilegedSave::kAction});
    // An active local session asks once for a while; any other asks every time.
    QCOMPARE(defaults.value(QStringLiteral("allow_active")), QStringLiteral("auth_admin_keep"));
    QCOMPARE(defaults.value(QStringLiteral("allow_inactive")), QStringLiteral("auth_admin"));
    QCOMPARE(defaults.value(QStringLiteral("allow_any")), QStringLiteral("auth_admin"));
}

void tst_helperFiles::activationFileNamesTheHelper()
{
    QFile file(QStringLiteral(VEL_ACTIVATION_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Split so that whole lines are compared: a commented-out "#User=root" or a longer
    // "User=root2" does not count as "User=root".
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("[D-BUS Service]")));
    QVERIFY(lines.contains(QStringLiteral("Name=") + PrivilegedSave::kBusName));
    QVERIFY(lines.contains(QStringLiteral("User=root")));
    // The whole line again, so an argument added after the path would fail.
    QVERIFY(lines.contains(QStringLiteral("Exec=" VEL_HELPER_INSTALLED)));
    // Where systemd runs the machine, the bus has it start the sandboxed unit instead.
    QVERIFY(lines.contains(QStringLiteral("SystemdService=velconfig-helper.service")));
}

// The unit's settings that make it the helper, and those that take from root what a save does
// not need.
void tst_helperFiles::unitRunsTheHelperSandboxed_data()
{
    QTest::addColumn<QString>("line");
    // Each line is its own row and row name, so a failure names the setting. The empty
    // "CapabilityBoundingSet=" matches only if no capability follows it. The dash in
    // ReadWritePaths lets the unit start when the folder doesn't exist. The regular expression JIT
    // is off because it needs memory that is both writable and executable, which
    // MemoryDenyWriteExecute forbids.
    for (const char *line :
         {"Type=dbus", "BusName=org.vel.VelConfig1", "ExecStart=" VEL_HELPER_INSTALLED,
          "CapabilityBoundingSet=", "NoNewPrivileges=yes", "ProtectSystem=strict",
          "ReadWritePaths=-/var/lib/vel", "ProtectHome=yes", "PrivateTmp=yes",
          "RestrictAddressFamilies=AF_UNIX", "SystemCallFilter=@system-service",
          "SystemCallErrorNumber=EPERM", "MemoryDenyWriteExecute=yes",
          "Environment=QT_ENABLE_REGEXP_JIT=0", "UMask=0022"})
        QTest::newRow(line) << QString::fromLatin1(line);
}

void tst_helperFiles::unitRunsTheHelperSandboxed()
{
    QFETCH(QString, line);
    QFile file(QStringLiteral(VEL_UNIT_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("[Service]")));
    QVERIFY2(lines.contains(line), qPrintable(line));
}

// systemd's own measure of what the service may still do, 0 (nothing) to 10 (all root may).
void tst_helperFiles::unitExposureIsLow()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QProcess process;
    // Offline mode rates the unit file itself, so the service need not be installed or running.
    process.start(analyze, {QStringLiteral("security"), QStringLiteral("--offline=yes"),
                            QStringLiteral("--no-pager"), QStringLiteral(VEL_UNIT_FILE)});
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Skips the unit's name up to the colon and captures the number: "Overall exposure level for
    // a.service: 0.8 OK" gives "0.8".
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Overall exposure level for [^:]*: ([0-9.]+)"))
            .match(out);
    // Without a rating there is nothing to judge, so the test is skipped, with the tool's own
    // message as the reason.
    if (!match.hasMatch())
        QSKIP(qPrintable(QStringLiteral("this systemd-analyze cannot rate a unit file: ") +
                         QString::fromUtf8(process.readAllStandardError())));
    // On failure the full table is printed, which shows the settings that raise the rating.
    QVERIFY2(match.captured(1).toDouble() <= 1.0, qPrintable(out));
}

void tst_helperFiles::manPageNamesTheInstalledHelper()
{
    QFile file(QStringLiteral(VEL_HELPER_MAN_PAGE));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString page = QString::fromUtf8(file.readAll());
    const qsizetype at = page.indexOf(QStringLiteral(".SH SYNOPSIS\n.B "));
    // Without this check a missing heading, at = -1, would still give a start inside the page and
    // compare unrelated text.
    QVERIFY(at >= 0);
    const qsizetype start = at + QStringLiteral(".SH SYNOPSIS\n.B ").size();
    // Takes the rest of the .B line: for ".B /x/helper" followed by a line break, that is
    // "/x/helper".
    QCOMPARE(page.mid(start, page.indexOf(QLatin1Char('\n'), start) - start),
             QStringLiteral(VEL_HELPER_INSTALLED));
}

// None of these tests opens a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(tst_helperFiles)
#include "tst_helperFiles.moc"
