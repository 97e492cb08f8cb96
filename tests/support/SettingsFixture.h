/*
 * Builds the input texts for settings tests: registry text that fills the store, and an XML
 * settings document to import over it. StandardReg joins the registry pieces, while
 * importedProvider makes the entries that importDocument wraps in its collection. Arguments are
 * pasted in unescaped, so callers must pass text already valid for .reg or XML. writeFile and
 * readFile carry text to and from disk as UTF-8.
 */
#pragma once

#include <QFile>
#include <QString>

// Store contents and settings files that the controller and window tests share.

// Class identifiers of the test store's providers.
inline const QString kProvA = QStringLiteral("{a0000000-0000-4000-8000-00000000000a}");
inline const QString kProvB = QStringLiteral("{b0000000-0000-4000-8000-00000000000b}");
inline const QString kProvC = QStringLiteral("{c0000000-0000-4000-8000-00000000000c}");

// The engine's options; %1 is spliced in after the fixed values (extra or overriding lines).
inline QString EngineOptionReg(const QString &extra = QString())
{
    // The extra text lands inside the Option key, after PMXFile, and needs no trailing newline; an
    // empty one leaves a blank line.
    return QStringLiteral(R"(
[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
"Priority"=dword:00000001
"LogType"=dword:00000004
"LogLevel"=dword:00000002
"LocaleID"=dword:00000411
"LogTxtFile"="/var/log/vel.log"
"SysLogParam"="syslog-param"
"UDPLogParam"="udp-param"
"Preload"=dword:00000001
"PMXFile"="/opt/model.xml"
%1
[HKEY_CLASSES_ROOT\Software\Pelta2SDK]
"ProductVersion"="  4.2.1017  "
"ProductType"=" PRO "
)")
        .arg(extra);
}

// One provider registration: its CLSID, ProgID, display name and Enabled flag.
inline QString ProviderReg(const QString &clsid, const QString &progId, const QString &name,
                           bool bEnabled, const QString &parameter = QString())
{
    // The five markers are replaced in one pass, so a "%1" inside parameter stays as written. %2
    // is used twice: Test.Alpha is both the ProgID and part of /opt/Test.Alpha.xml.
    return QStringLiteral(R"(
[HKEY_CLASSES_ROOT\CLSID\%1]
@="%3 class"

[HKEY_CLASSES_ROOT\CLSID\%1\VersionIndependentProgID]
@="%2"

[HKEY_CLASSES_ROOT\CLSID\%1\VEL Provider]
@="%3"
"Enabled"=dword:%4
"Writable"=dword:00000000
"BindCmds"=dword:00000000
"BindExec"=dword:ffffffff
"RunAsLocal"=dword:00000000
"LocaleID"=dword:00000409
"Parameter"="%5"
"PMXFile"="/opt/%2.xml"
)")
        .arg(clsid, progId, name,
             bEnabled ? QStringLiteral("ffffffff") : QStringLiteral("00000000"), parameter);
}

// The usual store: the engine's options and three providers, A and C enabled, B disabled.
inline QString StandardReg()
{
    // Each piece starts and ends with a newline, so a section header never runs into the previous
    // value.
    return EngineOptionReg() +
           ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true,
                       QStringLiteral("pa")) +
           ProviderReg(kProvB, QStringLiteral("Test.Beta"), QStringLiteral("Beta"), false,
                       QStringLiteral("pb")) +
           ProviderReg(kProvC, QStringLiteral("Test.Gamma"), QStringLiteral("Gamma"), true,
                       QStringLiteral("pc"));
}

// A settings file as the serializer writes it (plain ASCII, so the legacy code page is moot).
inline QString importDocument(const QString &providers, int priority = 3)
{
    // Option values differ from EngineOptionReg's (LogType 5 against 4, Preload 0 against 1),
    // which lets a test tell imported from kept ones. m_lProvCount stays 7 however many entries
    // are passed. The providers text must end in a newline, as importedProvider's does, to keep
    // the closing tag on its own line.
    return QStringLiteral(R"(<?xml version="1.0" encoding="Shift_JIS"?>
<clsVelEngine Object="True">
	<m_lPriority>%1</m_lPriority>
	<m_lLogType>5</m_lLogType>
	<m_lLogLevel>4</m_lLogLevel>
	<m_lLocaleID>1033</m_lLocaleID>
	<m_strLogTxtFile VT="8">/imported/log.txt</m_strLogTxtFile>
	<m_strSysLogParam VT="8">imported-syslog</m_strSysLogParam>
	<m_strUDPLogParam VT="8">imported-udp</m_strUDPLogParam>
	<m_lPreload>0</m_lPreload>
	<m_strPMXFile VT="8">/imported/model.xml</m_strPMXFile>
	<m_lProvCount>7</m_lProvCount>
	<Collection Object="True" Property="m_mapItem">
%2	</Collection>
</clsVelEngine>
)")
        .arg(priority)
        .arg(providers);
}

inline QString importedProvider(int index, const QString &progId, const QString &name,
                                const QString &parameter, bool bEnabled = true)
{
    // The fixed CLSID equals none of kProvA to kProvC, so only the ProgID can tie an entry to a
    // standard provider. Arguments fill markers by number, not position: parameter goes to %4
    // although %5 stands earlier.
    return QStringLiteral(R"(		<clsVelProvider Object="True" Index="%1">
			<m_strProgID VT="8">%2</m_strProgID>
			<m_strCLSID VT="8">{ffffffff-0000-4000-8000-000000000000}</m_strCLSID>
			<m_strProvider VT="8">%3</m_strProvider>
			<m_strPath VT="8">/elsewhere.so</m_strPath>
			<m_bEnabled>%5</m_bEnabled>
			<m_bWritable>True</m_bWritable>
			<m_lLocaleID>2052</m_lLocaleID>
			<m_strParameter VT="8">%4</m_strParameter>
			<m_strPMXFile VT="8">/imported/%2.xml</m_strPMXFile>
			<m_bBindCmds>True</m_bBindCmds>
			<m_bBindExec>False</m_bBindExec>
			<m_bRunAsLocal>True</m_bRunAsLocal>
		</clsVelProvider>
)")
        .arg(index)
        .arg(progId, name, parameter, bEnabled ? QStringLiteral("True") : QStringLiteral("False"));
}

inline bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    // The comparison is in encoded bytes, since non-ASCII text has more bytes than characters; a
    // short write gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

inline QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty string, so isEmpty() does not distinguish it
    // from an empty file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
