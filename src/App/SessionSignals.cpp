/*
 * Carries termination signals out of handler context into the event loop through a non-blocking
 * pipe. The handler writes one byte per signal, a socket notifier on the read end wakes the loop,
 * and drain() passes each byte to the callback. The descriptors are file-level state because a
 * plain signal handler gets no object pointer; a read end of 0 or more also marks the handlers as
 * installed.
 */
#include "App/SessionSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace murmelode {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeFds[2] = {-1, -1};

extern "C" void onSessionSignal(int signal) {
    // write() may change errno, which the interrupted code could be about to read.
    int saved = errno;
    unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the signal: enough are already waiting to be read.
    [[maybe_unused]] auto written = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

}  // namespace

SessionSignals::SessionSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    if (pipeFds[0] >= 0) throw std::logic_error("SessionSignals installed twice");
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drain(); });

    struct sigaction action {};
    action.sa_handler = onSessionSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
}

// Default actions come back first, so later signals no longer lead to the pipe; the notifier goes
// before the descriptor it watches is closed.
SessionSignals::~SessionSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
    notifier_.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void SessionSignals::drain() {
    unsigned char number = 0;
    while (::read(pipeFds[0], &number, 1) == 1) {
        if (onSignal_) onSignal_(number);
    }
}

}  // namespace murmelode
