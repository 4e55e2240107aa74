#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace murmelode {

namespace detail {

// A self-destroying coroutine that owns and awaits one task.
struct DetachedTask {
    struct promise_type {
        DetachedTask get_return_object() noexcept {
            return DetachedTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept;
    };
    std::coroutine_handle<promise_type> handle;
};

DetachedTask runDetached(Task<void> task, std::function<void(std::exception_ptr)> onError);

void logUnhandledTaskError(std::exception_ptr error);

}  // namespace detail

// Starts `task` on a later turn of `executor` (never before spawn returns), like a
// detached task. The task owns itself; an error it lets escape is logged.
void spawn(Executor& executor, Task<void> task);
void spawn(const std::shared_ptr<Executor>& executor, Task<void> task);
// On the main executor.
void spawn(Task<void> task);

// Suspends for `seconds` on the executor's clock.
Task<void> sleepFor(std::shared_ptr<Executor> executor, double seconds);
Task<void> sleepFor(double seconds);

// Suspends until the next turn of the executor.
Task<void> yieldTurn(std::shared_ptr<Executor> executor);

}  // namespace murmelode
