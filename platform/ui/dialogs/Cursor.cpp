// Screen cursor through the application's override cursor; the long step's
// cursor and painting.
#include "platform/ui/dialogs/Cursor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>

namespace ui {

namespace {

// Long steps running now (nested ones included).
int cursorLongSteps = 0;

} // namespace

void ShowHourGlass()
{
    if (!HourGlassShown())
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void ResetCursor()
{
    // Override cursors form a stack, so it is emptied whatever its depth. One hour-glass goes back
    // for a running step, even with two nested, because only the outermost step's end takes one
    // off.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (cursorLongSteps > 0)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

bool HourGlassShown()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

LongStep::LongStep(bool paintNow)
{
    // The old count decides: only the step that finds 0 sets the cursor, nested ones just count.
    if (cursorLongSteps++ == 0)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    if (paintNow)
        KeepPainted();
}

LongStep::~LongStep()
{
    if (--cursorLongSteps == 0 && HourGlassShown())
        QGuiApplication::restoreOverrideCursor();
}

void LongStep::KeepPainted()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    // Clicks and keys stay queued, but timers and other events are handled here, so their handlers
    // may run in the middle of the caller's work.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool LongStep::Running()
{
    return cursorLongSteps > 0;
}

} // namespace ui
