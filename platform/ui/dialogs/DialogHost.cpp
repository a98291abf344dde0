// Desktop dialog host: runs each dialog in its own modal event loop.
#include "platform/ui/dialogs/DialogHost.h"

#include <QDialog>
#include <QInputDialog>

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

bool InputQuery(QWidget* owner, const QString& title, const QString& prompt, QString& value)
{
    QInputDialog d(owner);
    d.setObjectName("InputQuery");
    d.setWindowTitle(title);
    d.setLabelText(prompt);
    d.setInputMode(QInputDialog::TextInput);
    d.setTextValue(value);
    if (ExecDialog(d) != QDialog::Accepted)
        return false;
    value = d.textValue();
    return true;
}

} // namespace ui
