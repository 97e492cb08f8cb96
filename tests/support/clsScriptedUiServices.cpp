/*
 * Answers message boxes and file dialogs from queues that a test fills beforehand, and records
 * each request for checking afterwards. Nothing waits for a user, even when a queue runs dry.
 */
#include "clsScriptedUiServices.h"

#include <QStringList>

MsgResult clsScriptedUiServices::MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                                        MsgDefault defaultButton, const QString &title)
{
    MsgResult answer;
    // An unscripted box still gets the default answer, but is counted so a test can detect it.
    if (answers.isEmpty()) {
        ++unexpectedBoxes;
        answer = DefaultAnswer(buttons, defaultButton);
    } else {
        answer = answers.dequeue();
    }
    boxes.append(
        {text, buttons, icon, defaultButton, title.isEmpty() ? AppTitle() : title, answer});
    return answer;
}

void clsScriptedUiServices::SetPointer(MousePointer pointer)
{
    m_pointer = pointer;
    pointerHistory.append(pointer);
}

bool clsScriptedUiServices::GetFileName(const FileDialogRequest &request, QString *path)
{
    fileRequests.append(request);
    const QString answer = fileAnswers.isEmpty() ? QString() : fileAnswers.dequeue();
    // An exhausted queue and a queued empty string both act as a cancelled dialog, leaving *path
    // untouched.
    if (answer.isEmpty())
        return false;
    if (path)
        *path = answer;
    return true;
}

QStringList clsScriptedUiServices::Texts() const
{
    QStringList texts;
    for (const Box &box : boxes)
        texts << box.text;
    return texts;
}

void clsScriptedUiServices::Clear()
{
    answers.clear();
    fileAnswers.clear();
    boxes.clear();
    fileRequests.clear();
    pointerHistory.clear();
    unexpectedBoxes = 0;
}
