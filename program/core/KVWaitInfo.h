// The shared wait window of the program ("Bitte warten!" and the current
// step); TKVProg::ShowWaitInfo and HideWaitInfo own the one instance.
#pragma once

#include "platform/ui/dialogs/WaitWindow.h"

class TfrmKVWaitInfo : public ui::WaitWindow {
    Q_OBJECT
public:
    TfrmKVWaitInfo();
};
