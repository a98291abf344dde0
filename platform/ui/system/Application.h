// The application object: the terminate request and the guard that keeps
// exceptions from crossing the message loop. A request to terminate made
// before the loop runs (a refused program password, a restart notice) makes
// the main block skip the loop, so the user never reaches the main window.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>

namespace ui {

// Asks the application to end; quits a running message loop at once.
void ApplicationTerminate();
// True once ApplicationTerminate was called.
bool ApplicationTerminated();
// Forgets an earlier request (for a new run within the same process).
void ApplicationResetTerminate();

// Runs `deliver`; an exception that leaves it is shown with the plain
// message box (its text) instead of unwinding further. Returns what
// `deliver` returned, false after an exception.
bool RunGuarded(const std::function<bool()>& deliver);
// The text RunGuarded shows for an exception: the program sets its own
// (engine errors in German with the table's name); without one, what().
void SetExceptionText(std::function<QString(const std::exception&)> text);
QString ExceptionText(const std::exception& e);

// The program's application object: every event is delivered through
// RunGuarded, so no exception ever unwinds through Qt's event loop.
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ui
