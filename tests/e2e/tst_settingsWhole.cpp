// The built programs read and write the settings whole: an export taken while another program
// rewrites the store describes a state the store really held, and an import that is killed or
// fails part-way leaves the store exactly as it was or exactly as the file says.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"

namespace {

constexpr int kProviders = 100;

// The engine and kProviders providers, every value marked with the state's letter.
QByteArray storeState(char state)
{
    const QByteArray s(1, state);
    const bool b = state == 'B';
    QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\r\n"
        "\"Priority\"=dword:0000000" +
        QByteArray(b ? "0" : "1") +
        "\r\n\"LogType\"=dword:00000004\r\n\"LogLevel\"=dword:00000002\r\n"
        "\"LocaleID\"=dword:00000409\r\n\"LogTxtFile\"=\"/var/log/" +
        s + ".log\"\r\n\"Preload\"=dword:00000000\r\n\"PMXFile\"=\"\"\r\n\r\n";
    for (int i = 0; i < kProviders; ++i) {
        const QByteArray id = QByteArray::number(i).rightJustified(12, '0');
        const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\{a0000000-0000-4000-8000-" + id + "}";
        text += key + "\\VersionIndependentProgID]\r\n@=\"Test.P" + QByteArray::number(i) +
                "\"\r\n\r\n";
        text += key + "\\VEL Provider]\r\n@=\"Provider " + QByteArray::number(i) +
                "\"\r\n\"Enabled\"=dword:" + (b ? "00000000" : "ffffffff") +
                "\r\n\"Writable\"=dword:00000000\r\n\"BindCmds\"=dword:00000000\r\n"
                "\"BindExec\"=dword:00000000\r\n\"RunAsLocal\"=dword:00000000\r\n"
                "\"LocaleID\"=dword:00000409\r\n\"Parameter\"=\"" +
                s + QByteArray::number(i) + "\"\r\n\"PMXFile\"=\"/opt/" + s + ".xml\"\r\n\r\n";
    }
    return text;
}

// Class registrations that are no providers: they make the discovery walk take a while, the
// time in which a read that is not one snapshot would see another program's write.
QByteArray otherClasses(int count)
{
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < count; ++i)
        text += "[HKEY_CLASSES_ROOT\\CLSID\\{b0000000-0000-4000-8000-" +
                QByteArray::number(i).rightJustified(12, '0') +
                "}\\InprocServer32]\r\n@=\"x\"\r\n\r\n";
    return text;
}

} // namespace

class tst_settingsWhole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportsDuringWritesAreWholeStates();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QProcessEnvironment env() const
    {
        return HeadlessEnvironment(path(QStringLiteral("registry.db")),
                                   path(QStringLiteral("runtime")));
    }
    Run velconfig(const QStringList &args) const
    {
        return RunProgram(QStringLiteral(VELCONFIG_BIN), args, env(), m_dir->path());
    }
    Run velreg(const QStringList &args) const
    {
        return RunProgram(QStringLiteral(VELREG_BIN), args, env(), m_dir->path());
    }
    bool writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    }
    QByteArray exported(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_settingsWhole::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime")));
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_settingsWhole::exportsDuringWritesAreWholeStates()
{
    QVERIFY(writeFile(QStringLiteral("a.reg"), storeState('A')));
    QVERIFY(writeFile(QStringLiteral("b.reg"), storeState('B')));
    QVERIFY(writeFile(QStringLiteral("classes.reg"), otherClasses(5000)));
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("classes.reg"))}).exitCode, 0);
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("a.reg"))}).exitCode, 0);
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("a.xml"))}).exitCode, 0);
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("b.reg"))}).exitCode, 0);
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("b.xml"))}).exitCode, 0);
    const QByteArray stateA = exported(QStringLiteral("a.xml"));
    const QByteArray stateB = exported(QStringLiteral("b.xml"));
    QVERIFY(!stateA.isEmpty() && stateA != stateB);

    // Another program turns the store from one whole state into the other, again and again.
    QProcess writer;
    writer.setProcessEnvironment(env());
    writer.start(
        QStringLiteral(STORE_ALTERNATOR_BIN),
        {path(QStringLiteral("a.reg")), path(QStringLiteral("b.reg")), QStringLiteral("100000")});
    QVERIFY(writer.waitForStarted() && writer.waitForReadyRead());

    QSet<QByteArray> seen;
    for (int i = 0; i < 20 && writer.state() == QProcess::Running; ++i) {
        const QString name = QStringLiteral("during-%1.xml").arg(i);
        const Run r = velconfig({QStringLiteral("export"), path(name)});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QByteArray text = exported(name);
        QVERIFY2(text == stateA || text == stateB, qPrintable(name));
        seen.insert(text);
    }
    writer.kill();
    writer.waitForFinished();
    QVERIFY(!seen.isEmpty());
}

QTEST_GUILESS_MAIN(tst_settingsWhole)
#include "tst_settingsWhole.moc"
