#pragma once

#include "clsHeadlessUiServices.h"

// The headless run's services without their output: every box is answered as there (OK, No,
// else Cancel) and shows nothing, so a fuzz target's output holds only its findings.
class clsQuietUiServices : public clsHeadlessUiServices
{
public:
    MsgResult MsgBox(const QString &, MsgButtons buttons, MsgIcon, MsgDefault,
                     const QString &) override
    {
        return SafeAnswer(buttons);
    }
};
