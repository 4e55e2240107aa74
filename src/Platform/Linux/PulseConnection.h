#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_sink_info;
struct pa_source_info;
struct pa_sink_input_info;

namespace murmelode {

// One connection to the sound server with its own event thread (a threaded
// main loop). Every libpulse call on the context or its streams is made while
// holding `Lock`; callbacks run on the event thread with the lock already held.
//
// Thread-safe through the lock. Destroy streams made on this connection first.
class PulseConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects and waits for the server; throws std::runtime_error when the
    // server is not reachable or does not answer within `timeout`.
    explicit PulseConnection(const std::string& clientName,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Disconnects and joins the event thread. Must not run on the event thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* mainloop_;
    };

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    // Whether the context is still connected. Call with the lock held.
    bool isReady() const;
    // Called on the event thread, lock held, once the connection fails or the
    // server goes away. Set it with the lock held (or before anything can fail).
    void setLostHandler(std::function<void(std::string)> handler) { lostHandler_ = std::move(handler); }
    // The server's last error text. Call with the lock held.
    std::string lastError() const;
    bool isEventThread() const;

private:
    static void contextStateChanged(pa_context* context, void* userdata);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::function<void(std::string)> lostHandler_;
    bool lostReported_ = false;
    // Signalled by the state callback while connecting.
    std::mutex connectMutex_;
    std::condition_variable connectChanged_;
    bool connectSettled_ = false;
};

// A one-shot completion signal between the event thread and a caller that
// waits with a deadline without holding the connection's lock.
class PulseWaiter {
public:
    void signal();
    // True once signalled; false at the deadline.
    bool wait(PulseConnection::Clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Runs a server query to completion from a thread other than the event thread.
// `start` is called with the lock held and returns the operation (null when the
// server refused); the query's callback must call `waiter.signal()` when done.
// `what` names the action ("list its inputs"). Throws std::runtime_error on refusal, a lost connection or the deadline;
// the operation is cancelled before this returns, so no callback runs afterwards.
void runPulseQuery(PulseConnection& connection, PulseWaiter& waiter, const std::function<pa_operation*()>& start,
                   PulseConnection::Clock::time_point deadline, const char* what);

// Plain copies of the server's devices and streams.
struct PulseServerDefaults {
    std::string defaultSinkName;
    std::string defaultSourceName;
};

struct PulseSourceInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    // Monitors of outputs are not inputs.
    bool isMonitor = false;
};

struct PulseSinkInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::string monitorSourceName;
};

struct PulseSinkInputInfo {
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    std::optional<int> processID;
    std::string processBinary;
    std::string applicationName;
};

// Blocking queries for threads other than the event thread. Each throws
// std::runtime_error as runPulseQuery does.
namespace PulseQueries {
PulseServerDefaults serverDefaults(PulseConnection& connection, PulseConnection::Clock::time_point deadline);
std::vector<PulseSourceInfo> sources(PulseConnection& connection, PulseConnection::Clock::time_point deadline);
std::vector<PulseSinkInfo> sinks(PulseConnection& connection, PulseConnection::Clock::time_point deadline);
std::vector<PulseSinkInputInfo> sinkInputs(PulseConnection& connection, PulseConnection::Clock::time_point deadline);

PulseSourceInfo copy(const pa_source_info& info);
PulseSinkInfo copy(const pa_sink_info& info);
PulseSinkInputInfo copy(const pa_sink_input_info& info);
}  // namespace PulseQueries

}  // namespace murmelode
