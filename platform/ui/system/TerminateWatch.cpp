// SIGTERM turned into a call in the event loop through a pipe.
#include "platform/ui/system/TerminateWatch.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ui {
namespace {

// The pipe's writing end for the handler; -1 without a watch.
std::atomic<int> TerminatePipe{-1};

// Runs in the middle of whatever code the signal interrupted, so it keeps to an atomic load and
// write(), which may be called from a signal handler; Qt calls or allocation may not.
extern "C" void OnTerminateSignal(int)
{
    // The interrupted code may be about to read errno from its own failed call, so write() must
    // not leave its own value there.
    const int saved = errno;
    const int fd = TerminatePipe.load();
    if (fd >= 0) {
        const char byte = 't';
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct TerminateWatch::Handling {
    int Read = -1;
    int Write = -1;
    struct sigaction Previous {};
    bool Installed = false;
};

TerminateWatch::TerminateWatch(std::function<void()> onTerminate) : handling_(std::make_unique<Handling>())
{
    int ends[2];
    // Without blocking, a full pipe cannot stall the handler, and the draining loop below ends
    // once the pipe is empty. If no pipe can be made, SIGTERM keeps its former handling.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    handling_->Read = ends[0];
    handling_->Write = ends[1];
    // Stored before the handler is installed, so the first signal already finds the pipe. A byte
    // written before the notifier exists waits there.
    TerminatePipe.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    handling_->Installed = ::sigaction(SIGTERM, &action, &handling_->Previous) == 0;
    notifier_ = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    const int read = ends[0];
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [read, onTerminate = std::move(onTerminate)] {
        char bytes[64];
        // Empties the pipe before the call: three signals that arrived together leave three bytes
        // but cause one call.
        while (::read(read, bytes, sizeof bytes) > 0) {
        }
        if (onTerminate)
            onTerminate();
    });
}

TerminateWatch::~TerminateWatch()
{
    // The former handling comes back first, so no new signal enters the handler while the pipe is
    // taken down; the notifier goes before the descriptor it watches is closed.
    if (handling_->Installed)
        ::sigaction(SIGTERM, &handling_->Previous, nullptr);
    TerminatePipe.store(-1);
    notifier_.reset();
    if (handling_->Read >= 0)
        ::close(handling_->Read);
    if (handling_->Write >= 0)
        ::close(handling_->Write);
}

} // namespace ui
