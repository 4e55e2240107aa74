/*
 * Connects to the PulseAudio server on a threaded main loop and turns its asynchronous queries
 * into blocking calls with a deadline. The constructor starts the event thread and sleeps until
 * contextStateChanged reports an outcome. Each query in PulseQueries keeps its result and a
 * PulseWaiter on the caller's stack and hands them to runPulseQuery, which starts the operation
 * under the lock and waits without it, so the event thread can run the callback that fills the
 * result and signals. Results are copied inside the callback, because libpulse's info structs are
 * valid only during it.
 */
#include "Platform/Linux/PulseConnection.h"

#include "BuildInfo.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace murmelode {

namespace {

std::string text(const char* value) { return value ? std::string(value) : std::string(); }

std::string property(const pa_proplist* list, const char* key) {
    return list ? text(pa_proplist_gets(list, key)) : std::string();
}

// Accepts a whole decimal number above zero and nothing else: "4711" gives 4711, while "12a" stops
// before its last character, and "0", "-3", an empty string or a value too large for int all give
// nullopt.
std::optional<int> positiveInt(const std::string& value) {
    int result = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (ec != std::errc() || end != value.data() + value.size() || result <= 0) return std::nullopt;
    return result;
}

}  // namespace

// ---- PulseConnection ----

PulseConnection::PulseConnection(const std::string& clientName, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) throw std::runtime_error("Could not create a sound server event loop.");
    pa_threaded_mainloop_set_name(mainloop_, "murmelode-pulse");

    std::unique_ptr<pa_proplist, void (*)(pa_proplist*)> props(pa_proplist_new(), pa_proplist_free);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, clientName.c_str());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, MURMELODE_BUNDLE_ID);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str(), props.get());
    if (!context_) {
        pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error("Could not create a sound server context.");
    }
    // Registered before connecting, so that no state change can be missed; the event thread is not
    // running yet, hence no lock.
    pa_context_set_state_callback(context_, &PulseConnection::contextStateChanged, this);

    // The destructor does not run when a constructor throws, so this releases everything by hand.
    // The callback is removed first because disconnecting changes the state and would call it. The
    // loop is stopped with the lock released, since stopping joins the event thread, which needs
    // the lock to finish.
    auto fail = [this](const std::string& message) {
        pa_threaded_mainloop_lock(mainloop_);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_threaded_mainloop_unlock(mainloop_);
        pa_threaded_mainloop_stop(mainloop_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error(message);
    };

    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::string reason = pa_strerror(pa_context_errno(context_));
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(mainloop_);
        throw std::runtime_error("Could not connect to the sound server: " + reason);
    }
    if (pa_threaded_mainloop_start(mainloop_) < 0) fail("Could not start the sound server event loop.");

    {
        // Waits on its own mutex rather than the loop's lock, which the event thread must be able
        // to take to make progress. The context's state, read below under the lock, decides the
        // outcome, not the result of this wait.
        std::unique_lock lock(connectMutex_);
        connectChanged_.wait_until(lock, deadline, [this] { return connectSettled_; });
    }
    pa_threaded_mainloop_lock(mainloop_);
    auto state = pa_context_get_state(context_);
    std::string reason = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(mainloop_);
    if (state != PA_CONTEXT_READY) {
        // A state that is still good but not ready means the handshake was under way when the
        // deadline passed, by default after 2000 ms; a bad state means the attempt itself failed.
        if (PA_CONTEXT_IS_GOOD(state)) fail("The sound server did not answer in time.");
        fail("Could not connect to the sound server: " + reason);
    }
}

PulseConnection::~PulseConnection() {
    pa_threaded_mainloop_lock(mainloop_);
    // Handler and callback go before the disconnect, whose state change would otherwise be
    // reported as a lost connection while the owner is tearing this down.
    lostHandler_ = nullptr;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(mainloop_);
}

void PulseConnection::contextStateChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) {
        std::lock_guard lock(self->connectMutex_);
        self->connectSettled_ = true;
        self->connectChanged_.notify_all();
    }
    // Reported at most once. The flag is set even with no handler installed, so a handler set
    // after the loss is not called; a caller installing one has to check isReady() under the same
    // lock.
    if (!PA_CONTEXT_IS_GOOD(state) && !self->lostReported_) {
        self->lostReported_ = true;
        if (self->lostHandler_) {
            self->lostHandler_(std::string("The connection to the sound server was lost: ") +
                               pa_strerror(pa_context_errno(context)));
        }
    }
}

PulseConnection::Lock::Lock(PulseConnection& connection) : mainloop_(connection.mainloop_) {
    // Keeps the event thread from dispatching. libpulse does not allow this call on the event
    // thread itself, where callbacks already hold the lock.
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(mainloop_); }

bool PulseConnection::isReady() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

std::string PulseConnection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseConnection::isEventThread() const { return pa_threaded_mainloop_in_thread(mainloop_) != 0; }

// ---- PulseWaiter ----

void PulseWaiter::signal() {
    std::lock_guard lock(mutex_);
    // Kept as a flag under the mutex, so a signal that arrives before wait() begins is still seen.
    // It is not cleared, so one waiter serves one query.
    done_ = true;
    changed_.notify_all();
}

bool PulseWaiter::wait(PulseConnection::Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return done_; });
}

void runPulseQuery(PulseConnection& connection, PulseWaiter& waiter, const std::function<pa_operation*()>& start,
                   PulseConnection::Clock::time_point deadline, const char* what) {
    pa_operation* operation = nullptr;
    {
        PulseConnection::Lock lock(connection);
        if (!connection.isReady()) {
            throw std::runtime_error("The connection to the sound server was lost: " + connection.lastError());
        }
        operation = start();
        if (!operation) throw std::runtime_error(std::string("The sound server refused to ") + what + ".");
    }
    // Polled in slices so that a connection lost mid-query ends the wait early.
    bool finished = false;
    bool lost = false;
    while (!finished) {
        // With 120 ms left, the slices end after about 50, 100 and 120 ms; after each of the first
        // two the connection is checked under the lock, which is held only briefly so that
        // callbacks can run.
        auto slice = std::min(deadline, PulseConnection::Clock::now() + std::chrono::milliseconds(50));
        finished = waiter.wait(slice);
        if (finished || PulseConnection::Clock::now() >= deadline) break;
        PulseConnection::Lock lock(connection);
        if (!connection.isReady()) {
            lost = true;
            break;
        }
    }
    PulseConnection::Lock lock(connection);
    // A callback signals while the event thread holds the lock, so once the lock is taken here
    // that callback has returned and no longer touches the waiter.
    bool done = finished && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // An operation still running has to be cancelled before the caller's stack frame, which holds
    // the callback's userdata, goes away.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (done) return;
    if (lost || !connection.isReady()) {
        throw std::runtime_error("The connection to the sound server was lost: " + connection.lastError());
    }
    if (finished) return;
    throw std::runtime_error(std::string("The sound server did not ") + what + " in time.");
}

// ---- queries ----

namespace PulseQueries {

PulseSourceInfo copy(const pa_source_info& info) {
    return {info.index, text(info.name), text(info.description), info.monitor_of_sink != PA_INVALID_INDEX};
}

PulseSinkInfo copy(const pa_sink_info& info) {
    return {info.index, text(info.name), text(info.description), text(info.monitor_source_name)};
}

PulseSinkInputInfo copy(const pa_sink_input_info& info) {
    PulseSinkInputInfo result;
    result.index = info.index;
    result.sinkIndex = info.sink;
    // Properties are text set by the client, so the process number can be missing or malformed; it
    // is then left unset rather than 0.
    result.processID = positiveInt(property(info.proplist, PA_PROP_APPLICATION_PROCESS_ID));
    result.processBinary = property(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    result.applicationName = property(info.proplist, PA_PROP_APPLICATION_NAME);
    return result;
}

namespace {

template <typename Item>
struct ListState {
    PulseWaiter waiter;
    std::vector<Item> items;
};

template <typename Info, typename Item>
void listCallback(pa_context*, const Info* info, int eol, void* userdata) {
    auto* state = static_cast<ListState<Item>*>(userdata);
    // A positive eol ends the list and a negative one reports an error; both signal, or the caller
    // would wait until its deadline. While the connection holds, an error yields the items
    // received so far, not an exception.
    if (eol != 0) {
        state->waiter.signal();
        return;
    }
    if (info) state->items.push_back(copy(*info));
}

}  // namespace

PulseServerDefaults serverDefaults(PulseConnection& connection, PulseConnection::Clock::time_point deadline) {
    struct State {
        PulseWaiter waiter;
        PulseServerDefaults defaults;
    } state;
    auto callback = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* s = static_cast<State*>(userdata);
        if (info) s->defaults = {text(info->default_sink_name), text(info->default_source_name)};
        s->waiter.signal();
    };
    runPulseQuery(
        connection, state.waiter, [&] { return pa_context_get_server_info(connection.context(), callback, &state); },
        deadline, "tell its defaults");
    return state.defaults;
}

std::vector<PulseSourceInfo> sources(PulseConnection& connection, PulseConnection::Clock::time_point deadline) {
    ListState<PulseSourceInfo> state;
    runPulseQuery(
        connection, state.waiter,
        [&] {
            return pa_context_get_source_info_list(connection.context(), &listCallback<pa_source_info, PulseSourceInfo>,
                                                   &state);
        },
        deadline, "list its inputs");
    // items is a member, not a local variable, so without std::move returning it would copy the
    // vector.
    return std::move(state.items);
}

std::vector<PulseSinkInfo> sinks(PulseConnection& connection, PulseConnection::Clock::time_point deadline) {
    ListState<PulseSinkInfo> state;
    runPulseQuery(
        connection, state.waiter,
        [&] {
            return pa_context_get_sink_info_list(connection.context(), &listCallback<pa_sink_info, PulseSinkInfo>,
                                                 &state);
        },
        deadline, "list its outputs");
    return std::move(state.items);
}

std::vector<PulseSinkInputInfo> sinkInputs(PulseConnection& connection, PulseConnection::Clock::time_point deadline) {
    ListState<PulseSinkInputInfo> state;
    runPulseQuery(
        connection, state.waiter,
        [&] {
            return pa_context_get_sink_input_info_list(connection.context(),
                                                       &listCallback<pa_sink_input_info, PulseSinkInputInfo>, &state);
        },
        deadline, "list its playback streams");
    return std::move(state.items);
}

}  // namespace PulseQueries

}  // namespace murmelode
