// Terminate request of the application object.
#include "platform/ui/Application.h"

#include <QCoreApplication>

namespace ui {
namespace {
bool terminated = false;
}

void ApplicationTerminate()
{
    terminated = true;
    QCoreApplication::quit();
}

bool ApplicationTerminated()
{
    return terminated;
}

void ApplicationResetTerminate()
{
    terminated = false;
}

} // namespace ui
