#pragma once

#include <QByteArray>
#include <QString>

// A store with the engine's options and one installed provider (Alpha), and the settings
// document an export of it gives, for the privileged save's tests.
namespace SettingsSeed {

inline const QString kStore = QStringLiteral(R"(
[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
"Priority"=dword:00000001
"LogType"=dword:00000006
"LogLevel"=dword:00000003
"LocaleID"=dword:00000409
"SysLogParam"="Conn=UDP:127.0.0.1"
"UDPLogParam"="10.0.0.5:5196"
"Preload"=dword:00000000
"PMXFile"=""

[HKEY_CLASSES_ROOT\Software\Pelta2SDK]
"ProductVersion"="4.2"
"ProductType"="PRO"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\VersionIndependentProgID]
@="Test.Alpha"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\InprocServer32]
@="/opt/alpha.so"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\VEL Provider]
@="Alpha"
"Enabled"=dword:ffffffff
"Writable"=dword:00000000
"BindCmds"=dword:00000000
"BindExec"=dword:ffffffff
"RunAsLocal"=dword:00000000
"LocaleID"=dword:00000411
"Parameter"="Rate=500"
"PMXFile"="/opt/alpha.xml"
)");

inline const QByteArray kDeclaration =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n");

// The engine's options as an export writes them, before and after the provider collection.
inline QByteArray EngineHead(int priority)
{
    return QByteArrayLiteral("<clsVelEngine Object=\"True\">\r\n"
                             "\t<m_lPriority>") +
           QByteArray::number(priority) +
           QByteArrayLiteral(
               "</m_lPriority>\r\n"
               "\t<m_lLogType>6</m_lLogType>\r\n"
               "\t<m_lLogLevel>3</m_lLogLevel>\r\n"
               "\t<m_lLocaleID>1033</m_lLocaleID>\r\n"
               "\t<m_strLogTxtFile VT=\"8\"/>\r\n"
               "\t<m_strSysLogParam VT=\"8\">Conn=UDP:127.0.0.1</m_strSysLogParam>\r\n"
               "\t<m_strUDPLogParam VT=\"8\">10.0.0.5:5196</m_strUDPLogParam>\r\n"
               "\t<m_lPreload>0</m_lPreload>\r\n"
               "\t<m_strPMXFile VT=\"8\"/>\r\n"
               "\t<m_lProvCount>1</m_lProvCount>\r\n");
}

inline QByteArray Provider(const QByteArray &progId, const QByteArray &name,
                           const QByteArray &parameter)
{
    return QByteArrayLiteral("\t\t<clsVelProvider Object=\"True\" Index=\"1\">\r\n"
                             "\t\t\t<m_strProgID VT=\"8\">") +
           progId +
           QByteArrayLiteral(
               "</m_strProgID>\r\n"
               "\t\t\t<m_strCLSID VT=\"8\">{a0000000-0000-4000-8000-00000000000a}</m_strCLSID>\r\n"
               "\t\t\t<m_strProvider VT=\"8\">") +
           name +
           QByteArrayLiteral("</m_strProvider>\r\n"
                             "\t\t\t<m_strPath VT=\"8\">/opt/alpha.so</m_strPath>\r\n"
                             "\t\t\t<m_bEnabled>True</m_bEnabled>\r\n"
                             "\t\t\t<m_bWritable>False</m_bWritable>\r\n"
                             "\t\t\t<m_lLocaleID>1041</m_lLocaleID>\r\n"
                             "\t\t\t<m_strParameter VT=\"8\">") +
           parameter +
           QByteArrayLiteral("</m_strParameter>\r\n"
                             "\t\t\t<m_strPMXFile VT=\"8\">/opt/alpha.xml</m_strPMXFile>\r\n"
                             "\t\t\t<m_bBindCmds>False</m_bBindCmds>\r\n"
                             "\t\t\t<m_bBindExec>True</m_bBindExec>\r\n"
                             "\t\t\t<m_bRunAsLocal>False</m_bRunAsLocal>\r\n"
                             "\t\t\t<DataMember VT=\"8\"/>\r\n"
                             "\t\t</clsVelProvider>\r\n");
}

// The export of the store above with the engine's priority changed and the given provider
// (by default Alpha with its parameter changed).
inline QByteArray Document(int priority = 2,
                           const QByteArray &provider = Provider("Test.Alpha", "Alpha", "Rate=900"))
{
    return kDeclaration + EngineHead(priority) +
           QByteArrayLiteral("\t<Collection Object=\"True\" Property=\"m_mapItem\">\r\n") +
           provider + QByteArrayLiteral("\t</Collection>\r\n</clsVelEngine>\r\n");
}

} // namespace SettingsSeed
