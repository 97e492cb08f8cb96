#include "frmVelConfig.h"

#include <QAction>
#include <QTabWidget>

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
