#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "frmVelConfig.h"

void frmVelConfig::mnuAction_Click()
{
    ValidateLocaleFields();
    UpdateServiceButton();
}

void frmVelConfig::mnuActionItem_Click(int index)
{
    m_cController.ActionCommand(index);
}

void frmVelConfig::UpdateServiceButton()
{
    m_cController.UpdateServiceButton();
}

int frmVelConfig::CurrentTab()
{
    return tabMain->currentIndex();
}

void frmVelConfig::EnableActionItem(ActionMenuItem item, bool enabled)
{
    mnuActionItem[item]->setEnabled(enabled);
}

void frmVelConfig::ShowServiceButton(ServiceButton look)
{
    QAction *button = tbarMainButton[6];
    button->setEnabled(look != sbtUnavailable);
    if (look == sbtStart || look == sbtStop)
        button->setChecked(look == sbtStop);
    if (look != sbtUnchanged)
        button->setIcon(ListImage(look == sbtStop ? QStringLiteral("SERVICE_STOP")
                                                  : QStringLiteral("SERVICE_START")));
}

void frmVelConfig::ShowServiceTip(const QString &tip)
{
    for (QAction *item : {mnuActionItem[amiServiceStart], mnuActionItem[amiServiceStop],
                          mnuActionItem[amiServiceRestart], tbarMainButton[6]})
        item->setStatusTip(tip);
}

bool frmVelConfig::ShowDisabledItemTip(QMenu *menu, QEvent *event)
{
    // Qt shows a status tip only for the item under the pointer that it can activate; a
    // disabled item's tip is the one that says why it is disabled.
    if (event->type() != QEvent::MouseMove)
        return false;
    QAction *item = menu->actionAt(static_cast<QMouseEvent *>(event)->position().toPoint());
    if (item && !item->isEnabled() && !item->statusTip().isEmpty()) {
        // After the menu's own handling, which clears the tip of the item the pointer left.
        QTimer::singleShot(0, stbrMain,
                           [this, tip = item->statusTip()] { stbrMain->showMessage(tip); });
        return true;
    }
    return false;
}
