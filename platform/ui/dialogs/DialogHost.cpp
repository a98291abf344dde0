// Desktop dialog host: runs each dialog in its own modal event loop.
#include "platform/ui/dialogs/DialogHost.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QMessageBox>

#include <algorithm>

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

namespace {

int TitleWidth(const QString& title)
{
    // The window manager writes the title in a bold face beside the window's
    // icon and its three buttons.
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + 160;
}

void FitDialogToTitle(QDialog& dialog)
{
    const int needed = TitleWidth(dialog.windowTitle());
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        // A message box sets its own fixed size from its layout when shown:
        // a row of that width in the layout makes room for the title.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (!grid || box->property("titleRoom").toInt() >= needed)
            return;
        box->setProperty("titleRoom", needed);
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
        return;
    }
    if (dialog.minimumWidth() < needed && dialog.minimumWidth() != dialog.maximumWidth())
        dialog.setMinimumWidth(std::min({needed, 1000, dialog.maximumWidth()}));
}

} // namespace

int ExecDialog(QDialog& dialog)
{
    FitDialogToTitle(dialog);
    // A dialog waits for the user: the arrow over it also inside a long
    // step, whose hour-glass comes back when the dialog closes.
    struct ArrowWhileAsking {
        const bool busy = QGuiApplication::overrideCursor() != nullptr;
        ArrowWhileAsking()
        {
            if (busy)
                QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
        }
        ~ArrowWhileAsking()
        {
            if (busy && QGuiApplication::overrideCursor())
                QGuiApplication::restoreOverrideCursor();
        }
    } arrow;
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
