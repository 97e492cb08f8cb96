/*
 * Queues message boxes raised while an instance is installed and shows them later through the
 * services that were active before it. The destructor replays what is left, so nested instances
 * must end in reverse order.
 */
#include "clsDeferredMessages.h"

#include <utility>

clsDeferredMessages::clsDeferredMessages() : m_pShowing(&UiServices())
{
    // May be null, meaning the headless fallback was active; Replay puts that null back.
    m_pPrevious = SetUiServices(this);
}

clsDeferredMessages::~clsDeferredMessages()
{
    // Left by an error: the boxes are still owed to the user, before the error's own.
    try {
        Replay();
    } catch (...) {
    }
}

MsgResult clsDeferredMessages::MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                                      MsgDefault defaultButton, const QString &title)
{
    m_boxes.append({text, buttons, icon, defaultButton, title});
    return DefaultAnswer(buttons, defaultButton);
}

void clsDeferredMessages::Replay()
{
    if (m_bInstalled) {
        SetUiServices(m_pPrevious);
        m_bInstalled = false;
    }
    const QList<Box> boxes = std::exchange(m_boxes, {});
    for (const Box &box : boxes)
        m_pShowing->MsgBox(box.text, box.buttons, box.icon, box.defaultButton, box.title);
}
