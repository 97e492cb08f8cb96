#pragma once

#include "IUiServices.h"

// Services for a run without a desktop: every message goes to stderr as "VelConfig: <text>"
// and is answered at once with the answer that changes nothing (OK, No, else Cancel).
class clsHeadlessUiServices : public IUiServices
{
public:
    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton = MsgDefault::First,
                     const QString &title = QString()) override;
    MousePointer CurrentPointer() const override { return m_pointer; }
    void SetPointer(MousePointer pointer) override { m_pointer = pointer; }
    bool GetFileName(const FileDialogRequest &request, QString *path) override;

    static MsgResult SafeAnswer(MsgButtons buttons);

private:
    MousePointer m_pointer = MousePointer::Default;
};
