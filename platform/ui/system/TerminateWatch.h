// The end of the user's session (a logout, a shutdown) reaches the program
// as SIGTERM. Left to its default, the signal ends the process at once: no
// window closes, nothing is saved, and the temporary folder stays with the
// documents it held. While a watch lives, the signal instead calls a
// function on the GUI thread: the handler only writes a byte into a pipe,
// which a socket notifier reads in the event loop.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ui {

class TerminateWatch {
public:
    // One watch at a time. `onTerminate` runs in the event loop once per
    // signal (signals that come before it ran count once).
    explicit TerminateWatch(std::function<void()> onTerminate);
    // SIGTERM is handled again as before the watch.
    ~TerminateWatch();
    TerminateWatch(const TerminateWatch&) = delete;
    TerminateWatch& operator=(const TerminateWatch&) = delete;

private:
    struct Handling;
    std::unique_ptr<Handling> handling_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ui
