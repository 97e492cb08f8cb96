#include "clsDeferredMessages.h"

#include <utility>

namespace {

MsgResult defaultAnswer(MsgButtons buttons, MsgDefault defaultButton)
{
    const int index = defaultButton == MsgDefault::First    ? 0
                      : defaultButton == MsgDefault::Second ? 1
                                                            : 2;
    switch (buttons) {
    case MsgButtons::OK:
        return MsgResult::OK;
    case MsgButtons::OKCancel:
        return index == 0 ? MsgResult::OK : MsgResult::Cancel;
    case MsgButtons::YesNo:
        return index == 0 ? MsgResult::Yes : MsgResult::No;
    case MsgButtons::YesNoCancel:
        return index == 0 ? MsgResult::Yes : index == 1 ? MsgResult::No : MsgResult::Cancel;
    }
    return MsgResult::OK;
}

} // namespace

clsDeferredMessages::clsDeferredMessages() : m_pShowing(&UiServices())
{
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
    return defaultAnswer(buttons, defaultButton);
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
