#pragma once

#include <QList>
#include <QQueue>

#include "IUiServices.h"

// Services for tests: answers are queued in advance and every box and dialog is recorded.
// A box without a queued answer takes its default button and counts as unexpected.
class clsScriptedUiServices : public IUiServices
{
public:
    struct Box
    {
        QString text;
        MsgButtons buttons;
        MsgIcon icon;
        MsgDefault defaultButton;
        QString title; // as shown: "VelConfig" when the caller gave none
        MsgResult answer;
    };

    QQueue<MsgResult> answers;   // next answers to message boxes
    QQueue<QString> fileAnswers; // next file dialog results; "" = cancel
    QList<Box> boxes;            // every box shown, in order
    QList<FileDialogRequest> fileRequests;
    QList<MousePointer> pointerHistory; // every pointer set, in order
    int unexpectedBoxes = 0;

    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton = MsgDefault::First,
                     const QString &title = QString()) override;
    MousePointer CurrentPointer() const override { return m_pointer; }
    void SetPointer(MousePointer pointer) override;
    bool GetFileName(const FileDialogRequest &request, QString *path) override;

    // The texts of every box shown so far.
    QStringList Texts() const;
    void Clear();

private:
    MousePointer m_pointer = MousePointer::Default;
};
