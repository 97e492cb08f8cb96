/*
 * Answers boxes and file dialogs without a user, keeping the text of each box that offers more
 * than OK until Clear is called.
 */
#include "clsHelperUiServices.h"

#include "clsHeadlessUiServices.h"

MsgResult clsHelperUiServices::MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                                      MsgDefault defaultButton, const QString &title)
{
    Q_UNUSED(icon)
    Q_UNUSED(defaultButton)
    Q_UNUSED(title)
    if (buttons != MsgButtons::OK)
        m_strQuestions.append(text);
    // Depends on the buttons alone; the caller's default is ignored.
    return clsHeadlessUiServices::SafeAnswer(buttons);
}

bool clsHelperUiServices::GetFileName(const FileDialogRequest &request, QString *path)
{
    Q_UNUSED(request)
    Q_UNUSED(path)
    return false;
}

void clsHelperUiServices::Clear()
{
    m_strQuestions.clear();
}
