#pragma once

#include <QStringList>

#include "IUiServices.h"

// The helper has nobody to ask: every box is answered with the answer that changes nothing,
// and the questions among them are kept, so that a save the import questioned is refused.
class clsHelperUiServices : public IUiServices
{
public:
    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton = MsgDefault::First,
                     const QString &title = QString()) override;
    MousePointer CurrentPointer() const override { return m_ePointer; }
    void SetPointer(MousePointer pointer) override { m_ePointer = pointer; }
    bool GetFileName(const FileDialogRequest &request, QString *path) override;

    // The texts of the boxes that offered a choice, in order.
    QStringList Questions() const { return m_strQuestions; }
    void Clear();

private:
    MousePointer m_ePointer = MousePointer::Default;
    QStringList m_strQuestions;
};
