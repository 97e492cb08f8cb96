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
    MousePointer CurrentPointer() const override { return m_pointer; }
    void SetPointer(MousePointer pointer) override { m_pointer = pointer; }
    bool GetFileName(const FileDialogRequest &request, QString *path) override;

    // The texts of the boxes that offered a choice, and of the others, in order.
    QStringList Questions() const { return m_questions; }
    QStringList Notices() const { return m_notices; }
    void Clear();

private:
    MousePointer m_pointer = MousePointer::Default;
    QStringList m_questions;
    QStringList m_notices;
};
