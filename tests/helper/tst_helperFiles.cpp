// The files installed with velconfig-helper name what the helper and its client use.
#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

#include "modPrivilegedSave.h"

class tst_helperFiles : public QObject
{
    Q_OBJECT

private slots:
    void polkitActionIsOurs();
    void activationFileNamesTheHelper();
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
    while (!xml.atEnd()) {
        // Only start tags matter; the text of a default is fetched by readElementText() below,
        // which moves the reader on to that element's end tag.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("action")) {
            action = xml.attributes().value(QLatin1String("id")).toString();
            actions << action;
        } else if (name.startsWith(QLatin1String("allow_"))) {
            // The key is the element name alone, so with two actions the later defaults would
            // replace the earlier; the comparison of actions with a one-entry list rules that out.
            defaults.insert(name, xml.readElementText());
        }
    }
    // The loop also ends on a parse error, since atEnd() is true then, so a file broken after its
    // first action is caught here.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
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
    // Entries are compared as whole lines, so one that is commented out or has a trailing blank
    // does not count.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("[D-BUS Service]")));
    QVERIFY(lines.contains(QStringLiteral("Name=") + PrivilegedSave::kBusName));
    QVERIFY(lines.contains(QStringLiteral("User=root")));
    QVERIFY(lines.contains(QStringLiteral("Exec=" VEL_HELPER_INSTALLED)));
}

void tst_helperFiles::manPageNamesTheInstalledHelper()
{
    QFile file(QStringLiteral(VEL_HELPER_MAN_PAGE));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString page = QString::fromUtf8(file.readAll());
    const qsizetype at = page.indexOf(QStringLiteral(".SH SYNOPSIS\n.B "));
    QVERIFY(at >= 0);
    // The marker is 16 characters long, so with at = 100 the path starts at 116 and runs to the
    // next line break; anything more on that line fails the comparison.
    const qsizetype start = at + QStringLiteral(".SH SYNOPSIS\n.B ").size();
    QCOMPARE(page.mid(start, page.indexOf(QLatin1Char('\n'), start) - start),
             QStringLiteral(VEL_HELPER_INSTALLED));
}

QTEST_GUILESS_MAIN(tst_helperFiles)
#include "tst_helperFiles.moc"
