// The application object's terminate request: a request made before the
// message loop runs (a refused program password, a restart notice) makes
// the main block skip the loop, so the user never reaches the main window.
#pragma once

namespace ui {

// Asks the application to end; quits a running message loop at once.
void ApplicationTerminate();
// True once ApplicationTerminate was called.
bool ApplicationTerminated();
// Forgets an earlier request (for a new run within the same process).
void ApplicationResetTerminate();

} // namespace ui
