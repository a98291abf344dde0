// Terminate request and exception guard of the application object.
#include "platform/ui/system/Application.h"

#include "platform/ui/dialogs/PlainMessage.h"

#include <exception>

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

bool RunGuarded(const std::function<bool()>& deliver)
{
    QString message;
    try {
        return deliver();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = "Unbekannter Fehler";
    }
    ShowPlainMessage(message);
    return false;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    return RunGuarded([&] { return QApplication::notify(receiver, event); });
}

} // namespace ui
