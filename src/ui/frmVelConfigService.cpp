#include "frmVelConfig.h"

#include <QAction>
#include <QTabWidget>

void frmVelConfig::mnuAction_Click()
{
    ValidateLocaleFields();
    for (int index : {2, 3, 5, 6, 7})
        mnuActionItem[index]->setEnabled(false);
}

void frmVelConfig::mnuActionItem_Click(int index)
{
    if (index == 0)
        RestoreDefaultSettings(tabMain->currentIndex());
}

void frmVelConfig::ControlEngineService(int command)
{
    Q_UNUSED(command)
}

void frmVelConfig::UpdateServiceButton()
{
    tbarMainButton[6]->setEnabled(false);
    tbarMainButton[6]->setIcon(ListImage(QStringLiteral("SERVICE_START")));
}
