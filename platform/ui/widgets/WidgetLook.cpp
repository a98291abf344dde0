// Look and place of windows.
#include "platform/ui/widgets/WidgetLook.h"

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

} // namespace ui
