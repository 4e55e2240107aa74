#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace murmelode {

// Turns SIGTERM, SIGINT and SIGHUP into calls on the main thread, so that a quit
// asked for by the session, a terminal or `kill` goes through the same rules as
// any other quit request. The handler only writes the signal number into a pipe;
// the event loop reads it. One instance per process.
class SessionSignals {
public:
    // Installs the handlers; `onSignal` is called with the signal number on the
    // thread of the event loop. Needs a QCoreApplication.
    explicit SessionSignals(std::function<void(int)> onSignal);
    ~SessionSignals();
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

private:
    void drain();

    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace murmelode
