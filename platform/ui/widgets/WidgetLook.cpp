// Look and place of windows.
#include "platform/ui/widgets/WidgetLook.h"

#include <QCoreApplication>
#include <QScreen>
#include <QWidget>

namespace ui {

void SetBold(QWidget* widget, int pixelSize)
{
    QFont font = widget->font();
    font.setBold(true);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    widget->setFont(font);
}

void CentreOver(QWidget* window, const QWidget* owner)
{
    const QWidget* ownerWindow = owner ? owner->window() : nullptr;
    const QRect area = ownerWindow && ownerWindow->isVisible() ? ownerWindow->frameGeometry()
                       : window->screen()                     ? window->screen()->availableGeometry()
                                                              : QRect();
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}

void RepaintUnderClosedDialog(QWidget* owner)
{
    // The window system's expose events for the uncovered area come when
    // they come; the owner's window is painted now instead.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QWidget* window = owner ? owner->window() : nullptr;
    if (window && window->isVisible())
        window->repaint();
}

} // namespace ui
