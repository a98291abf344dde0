// Plain message box through the dialog host.
#include "platform/ui/dialogs/PlainMessage.h"

#include "platform/ui/dialogs/DialogHost.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

// Builds a modal message box on the stack and runs it through ExecDialog, returning once it has
// ended; markup in the text is shown literally.
void ShowPlainMessage(const QString& text, QWidget* owner)
{
    QMessageBox box(owner);
    box.setObjectName("PlainMessage");
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    ExecDialog(box);
}

} // namespace ui
