// Wait window of the program.
#include "program/core/KVWaitInfo.h"

#include <QApplication>

namespace {

// The search goes by object name over the top-level widgets; with no such window the wait window
// is given a null owner.
QWidget* MainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "frmMain")
            return widget;
    return nullptr;
}

} // namespace

TfrmKVWaitInfo::TfrmKVWaitInfo() : ui::WaitWindow("Bitte warten!", MainWindow())
{
    setObjectName("TfrmKVWaitInfo");
}
