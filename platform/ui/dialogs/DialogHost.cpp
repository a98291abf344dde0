// Desktop dialog host: runs each dialog in its own modal event loop.
#include "platform/ui/dialogs/DialogHost.h"

#include <QDialog>

namespace ui {
namespace {

class DesktopDialogHost final : public DialogHost {
public:
    int Exec(QDialog& dialog) override { return dialog.exec(); }
};

DesktopDialogHost desktopHost;
DialogHost* currentHost = nullptr;

} // namespace

DialogHost& CurrentDialogHost()
{
    return currentHost ? *currentHost : desktopHost;
}

DialogHost* InstallDialogHost(DialogHost* host)
{
    DialogHost* previous = currentHost ? currentHost : &desktopHost;
    currentHost = host == &desktopHost ? nullptr : host;
    return previous;
}

int ExecDialog(QDialog& dialog)
{
    return CurrentDialogHost().Exec(dialog);
}

} // namespace ui
