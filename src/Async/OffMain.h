/*
 * Lets a coroutine wait for a blocking call without blocking its own thread. Once the returned
 * task is awaited, the awaiter submits the function to the shared pool, and the finished job posts
 * the coroutine's resumption to the executor. The result or exception travels through a state
 * object shared by job and awaiter, and await_resume hands it over.
 */
#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Async/WorkerPool.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace murmelode {

namespace detail {

template <typename R>
struct OffMainState {
    // An optional cannot hold void, so a bool takes its place there.
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    std::exception_ptr error;
};

template <typename R, typename F>
struct OffMainAwaiter {
    std::shared_ptr<Executor> executor;
    F fn;
    std::shared_ptr<OffMainState<R>> state = std::make_shared<OffMainState<R>>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        executor->beginExternalWork();
        // The job gets its own copies, because the coroutine may resume and destroy this awaiter
        // while the job is still finishing.
        auto exec = executor;
        auto st = state;
        // std::function needs a copyable callable, so the shared pointer lets fn be move-only.
        auto work = std::make_shared<std::optional<F>>(std::move(fn));
        try {
            WorkerPool::shared().submit([exec, st, h, work] {
                try {
                    if constexpr (std::is_void_v<R>) {
                        (**work)();
                        st->result = true;
                    } else {
                        st->result.emplace((**work)());
                    }
                } catch (...) {
                    st->error = std::current_exception();
                }
                // The work's captures end here, off the main thread.
                work->reset();
                // Post before ending the external work: in the other order ManualExecutor could
                // see no jobs and no work, and go idle before the resumption arrives.
                exec->post([h] { h.resume(); });
                exec->endExternalWork();
            });
        } catch (...) {
            // The job will not run, so the error is stored and thrown from await_resume on a later
            // turn.
            state->error = std::current_exception();
            executor->endExternalWork();
            executor->post([h] { h.resume(); });
        }
    }
    R await_resume() {
        if (state->error) std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<R>) return std::move(*state->result);
    }
};

}  // namespace detail

// Runs fn on the worker pool and resumes the awaiting coroutine on `executor`.
// fn must capture only copies and touch no main-thread state.
template <typename F>
auto offMain(std::shared_ptr<Executor> executor, F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        co_await detail::OffMainAwaiter<R, F>{std::move(executor), std::move(fn)};
    } else {
        auto r = co_await detail::OffMainAwaiter<R, F>{std::move(executor), std::move(fn)};
        co_return r;
    }
}

// On the main executor.
template <typename F>
auto offMain(F fn) -> Task<std::invoke_result_t<F&>> {
    return offMain(mainExecutor(), std::move(fn));
}

}  // namespace murmelode
