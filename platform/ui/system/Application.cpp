// Terminate request and exception guard of the application object.
#include "platform/ui/system/Application.h"

#include "platform/ui/dialogs/PlainMessage.h"

#include <exception>
#include <utility>

namespace ui {
namespace {
// The terminate flag and the replaceable exception text are state for the whole process. Each
// event passes through notify into RunGuarded, which catches what a handler throws, has
// ExceptionText word it and reports the event as not handled.
bool terminated = false;
std::function<QString(const std::exception&)> applicationExceptionText;
}

void SetExceptionText(std::function<QString(const std::exception&)> text)
{
    applicationExceptionText = std::move(text);
}

QString ExceptionText(const std::exception& e)
{
    return applicationExceptionText ? applicationExceptionText(e) : QString::fromUtf8(e.what());
}

void ApplicationTerminate()
{
    // Kept as a flag because quit() has no effect on a loop that has not started yet.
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
        message = ExceptionText(e);
    } catch (...) {
        message = "Unbekannter Fehler";
    }
    // Shown after the catch block, so the exception object is already gone.
    ShowPlainMessage(message);
    return false;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    return RunGuarded([&] { return QApplication::notify(receiver, event); });
}

} // namespace ui
