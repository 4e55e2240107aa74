/*
 * Lists the sound server's record streams with the process and application behind each. The
 * calling thread runs the main loop itself inside list(), first until the context is ready, then
 * until the query ends, with one deadline for both. The connection is kept for the next call and
 * dropped after a failure. Nothing here locks, so calls must not overlap.
 */
#include "Platform/Linux/PulseRecordStreamList.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace murmelode {

namespace {

using Clock = std::chrono::steady_clock;

struct MainloopDeleter {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context* c) const {
        // Disconnecting changes the context's state, so the callback is cleared first and cannot
        // run during the teardown.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* o) const {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};

// Accepts only a whole, positive number: "1234" gives 1234, while "12a", "0", "-5", an empty text
// or one too large for int give nothing.
std::optional<int> parseInt(const char* text) {
    if (!text) return std::nullopt;
    int value = 0;
    auto end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || p != end || value <= 0) return std::nullopt;
    return value;
}

std::string property(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? std::string(value) : std::string();
}

}  // namespace

struct PulseRecordStreamList::Connection {
    // Declared before the context so that it is destroyed after it: the context works through this
    // loop's API.
    std::unique_ptr<pa_mainloop, MainloopDeleter> mainloop;
    std::unique_ptr<pa_context, ContextDeleter> context;

    // Runs the loop until `done` holds; false on a time-out or a loop failure.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            // The loop is run in its three steps because prepare takes a time limit, in
            // microseconds. As an int it holds about 2147 seconds, so the timeout must stay below
            // that.
            if (pa_mainloop_prepare(mainloop.get(), static_cast<int>(left)) < 0) return false;
            if (pa_mainloop_poll(mainloop.get()) < 0) return false;
            if (pa_mainloop_dispatch(mainloop.get()) < 0) return false;
        }
        return true;
    }
};

PulseRecordStreamList::PulseRecordStreamList(std::chrono::milliseconds timeout) : timeout_(timeout) {}

PulseRecordStreamList::~PulseRecordStreamList() = default;

std::vector<PulseRecordStream> PulseRecordStreamList::list() {
    auto deadline = Clock::now() + timeout_;
    // The loop stands still between calls, so this is the state the last run left. A connection
    // lost since then fails in the query below and is replaced on the next call.
    if (connection_ && pa_context_get_state(connection_->context.get()) != PA_CONTEXT_READY) connection_.reset();
    if (!connection_) {
        // Kept local until the context is ready, so a throw on the way frees it and leaves
        // connection_ null.
        auto c = std::make_unique<Connection>();
        c->mainloop.reset(pa_mainloop_new());
        if (!c->mainloop) throw std::runtime_error("Could not create a sound server main loop.");
        c->context.reset(pa_context_new(pa_mainloop_get_api(c->mainloop.get()), "Murmelode"));
        if (!c->context) throw std::runtime_error("Could not create a sound server context.");
        if (pa_context_connect(c->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw std::runtime_error(std::string("Could not connect to the sound server: ") +
                                     pa_strerror(pa_context_errno(c->context.get())));
        }
        auto* ctx = c->context.get();
        bool settled = c->runUntil(
            [ctx] {
                auto s = pa_context_get_state(ctx);
                // A failed or terminated context ends the wait too, instead of using up the
                // timeout.
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            deadline);
        if (!settled) throw std::runtime_error("The sound server did not answer in time.");
        if (pa_context_get_state(ctx) != PA_CONTEXT_READY) {
            throw std::runtime_error(std::string("Could not connect to the sound server: ") +
                                     pa_strerror(pa_context_errno(ctx)));
        }
        connection_ = std::move(c);
    }

    struct Collect {
        std::vector<PulseRecordStream> streams;
        bool done = false;
        bool failed = false;
    } collect;
    auto callback = [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
        auto* out = static_cast<Collect*>(userdata);
        // Called once per stream with eol 0, then a last time without an entry: positive at the
        // end of the list, negative on an error. With no streams only that last call comes, and
        // the result is empty.
        if (eol != 0) {
            out->done = true;
            out->failed = eol < 0;
            return;
        }
        PulseRecordStream s;
        s.index = info->index;
        s.sourceIndex = info->source;
        s.pid = parseInt(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
        s.processBinary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
        s.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
        s.corked = info->corked != 0;
        out->streams.push_back(std::move(s));
    };
    std::unique_ptr<pa_operation, OperationDeleter> op(
        pa_context_get_source_output_info_list(connection_->context.get(), callback, &collect));
    if (!op) {
        connection_.reset();
        throw std::runtime_error("The sound server refused the stream query.");
    }
    bool finished = connection_->runUntil([&collect] { return collect.done; }, deadline);
    if (!finished || collect.failed) {
        // Cancelled before `collect` goes out of scope: no callback can reach it later.
        op.reset();
        connection_.reset();
        throw std::runtime_error("The sound server did not list its record streams in time.");
    }
    // A member is not moved implicitly on return; without std::move the vector would be copied.
    return std::move(collect.streams);
}

}  // namespace murmelode
