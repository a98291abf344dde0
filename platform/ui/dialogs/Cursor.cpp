// Screen cursor through the application's override cursor.
#include "platform/ui/dialogs/Cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {

void ShowHourGlass()
{
    if (!HourGlassShown())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void ResetCursor()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

bool HourGlassShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

} // namespace ui
