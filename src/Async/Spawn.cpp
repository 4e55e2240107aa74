/*
 * Starts tasks that nobody awaits, and lets coroutines pause on an executor. spawn wraps the task
 * in a coroutine that is created suspended, then posts a job to start it. Once started, that
 * coroutine frees its own frame when it ends. Sleeping and yielding pass the suspended coroutine's
 * handle to the executor, as a timer or a job that resumes it.
 */
#include "Async/Spawn.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace murmelode {

namespace detail {

// Reached by what escapes the handler in runDetached, such as an exception thrown by onError.
void DetachedTask::promise_type::unhandled_exception() noexcept { logUnhandledTaskError(std::current_exception()); }

void logUnhandledTaskError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Murmelode: unhandled error in a task: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Murmelode: unhandled error in a task\n");
    }
}

DetachedTask runDetached(Task<void> task, std::function<void(std::exception_ptr)> onError) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (onError) onError(std::current_exception());
        else logUnhandledTaskError(std::current_exception());
    }
}

}  // namespace detail

void spawn(Executor& executor, Task<void> task) {
    auto handle = detail::runDetached(std::move(task), nullptr).handle;
    // The job owns the frame until it starts; a job destroyed unrun frees it.
    struct Starter {
        std::coroutine_handle<detail::DetachedTask::promise_type> h;
        explicit Starter(std::coroutine_handle<detail::DetachedTask::promise_type> handle) : h(handle) {}
        Starter(Starter&& o) noexcept : h(std::exchange(o.h, {})) {}
        Starter(const Starter&) = delete;
        ~Starter() {
            if (h) h.destroy();
        }
        // The handle is cleared before resuming, because the frame may free itself during the call
        // and the destructor must not destroy it again.
        void run() { std::exchange(h, {}).resume(); }
    };
    // std::function needs a copyable job and Starter is move-only, so copies of the job share one
    // owner.
    auto starter = std::make_shared<Starter>(handle);
    executor.post([starter] { starter->run(); });
}

void spawn(const std::shared_ptr<Executor>& executor, Task<void> task) { spawn(*executor, std::move(task)); }

void spawn(Task<void> task) { spawn(*mainExecutor(), std::move(task)); }

namespace {
struct SleepAwaiter {
    std::shared_ptr<Executor> executor;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        executor->postAfter(seconds, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

struct YieldAwaiter {
    std::shared_ptr<Executor> executor;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        executor->post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
}  // namespace

Task<void> sleepFor(std::shared_ptr<Executor> executor, double seconds) {
    co_await SleepAwaiter{executor, seconds};
}

// The body is lazy, so the main executor is looked up when the task is first awaited, not at the
// call.
Task<void> sleepFor(double seconds) {
    auto executor = mainExecutor();
    co_await SleepAwaiter{executor, seconds};
}

// On ManualExecutor the resumption joins the back of the queue, behind jobs already waiting.
Task<void> yieldTurn(std::shared_ptr<Executor> executor) { co_await YieldAwaiter{executor}; }

}  // namespace murmelode
