// The desktop's plain message box (text and OK, caption = application
// name), shown through the dialog host like every other dialog.
#pragma once

#include <QString>

class QWidget;

namespace ui {

// Shows `text` as plain text; returns when the user has closed it.
void ShowPlainMessage(const QString& text, QWidget* owner = nullptr);

} // namespace ui
