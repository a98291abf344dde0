// Escape presses noted by an application-wide event filter.
#include "platform/ui/system/EscapeWatch.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace ui {

// Hooks itself into the application object as an event filter, raises a flag at an Escape key
// press and hands that flag out once through Pressed.
EscapeWatch::EscapeWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

EscapeWatch::~EscapeWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool EscapeWatch::Pressed()
{
    QCoreApplication::processEvents();
    const bool pressed = pressed_;
    // Cleared on reading, so one press is reported once.
    pressed_ = false;
    return pressed;
}

bool EscapeWatch::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        pressed_ = true;
    // The key still reaches its window.
    return false;
}

} // namespace ui
