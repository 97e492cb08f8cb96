#pragma once

#include <QList>

#include "IUiServices.h"

// Holds back the message boxes raised while it is installed, answering each with its default
// button, and shows them in their order on Replay. For work that must not keep the user looking
// at a box while it holds a resource (a store snapshot): only boxes with a single OK button, or
// whose default answer is what the caller wants, may be raised meanwhile.
class clsDeferredMessages : public IUiServices
{
public:
    clsDeferredMessages();
    ~clsDeferredMessages() override;
    clsDeferredMessages(const clsDeferredMessages &) = delete;
    clsDeferredMessages &operator=(const clsDeferredMessages &) = delete;

    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton = MsgDefault::First,
                     const QString &title = QString()) override;
    MousePointer CurrentPointer() const override { return m_pShowing->CurrentPointer(); }
    void SetPointer(MousePointer pointer) override { m_pShowing->SetPointer(pointer); }
    bool GetFileName(const FileDialogRequest &request, QString *path) override
    {
        return m_pShowing->GetFileName(request, path);
    }

    // Puts the previous services back and shows every box held back, in order.
    void Replay();

private:
    struct Box
    {
        QString text;
        MsgButtons buttons;
        MsgIcon icon;
        MsgDefault defaultButton;
        QString title;
    };
    IUiServices *m_pShowing;  // the services that show the boxes
    IUiServices *m_pPrevious; // what was installed before, put back on Replay
    QList<Box> m_boxes;
    bool m_bInstalled = true;
};
