#pragma once

#include <QString>

// Everything the program asks of the desktop: message boxes, the busy pointer, file dialogs.
// Nothing calls the toolkit's dialogs directly; the interactive run installs the Qt
// implementation, the headless run answers at once, tests script the answers.
enum class MsgButtons { OK, OKCancel, YesNo, YesNoCancel };
enum class MsgIcon { None, Exclamation, Question, Information };
enum class MsgDefault { First, Second, Third };
enum class MsgResult { OK, Cancel, Yes, No };
enum class MousePointer { Default, Busy };

struct FileDialogRequest
{
    bool save = false; // false: Open dialog
    QString caption;
    QString filter;        // "desc|pattern|desc|pattern"
    QString fileName;      // proposed name or path, "" for none
    QString initialFolder; // "" to leave unset
    bool confirmOverwrite = false;
};

class IUiServices
{
public:
    virtual ~IUiServices() = default;

    // text: lines separated by "\r\n"; an empty title means the program's title "VelConfig".
    virtual MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                             MsgDefault defaultButton = MsgDefault::First,
                             const QString &title = QString()) = 0;

    virtual MousePointer CurrentPointer() const = 0;
    virtual void SetPointer(MousePointer pointer) = 0;

    // True with the chosen path; false when cancelled or when the dialog failed.
    virtual bool GetFileName(const FileDialogRequest &request, QString *path) = 0;
};

QString AppTitle(); // "VelConfig"

// The line break in a box's text.
inline const QString kCrLf = QStringLiteral("\r\n");

// The answer a box gives when its default button is taken.
MsgResult DefaultAnswer(MsgButtons buttons, MsgDefault defaultButton);

// The services in force for this process. Before any are installed, the headless ones serve.
IUiServices &UiServices();
// Installs services (not owned; nullptr restores the headless ones). Returns the previous ones.
IUiServices *SetUiServices(IUiServices *services);

// Installs services for one scope and restores the previous ones on exit (tests, headless run).
class UiServicesScope
{
public:
    explicit UiServicesScope(IUiServices *services) : m_previous(SetUiServices(services)) {}
    ~UiServicesScope() { SetUiServices(m_previous); }
    UiServicesScope(const UiServicesScope &) = delete;
    UiServicesScope &operator=(const UiServicesScope &) = delete;

private:
    IUiServices *m_previous;
};
