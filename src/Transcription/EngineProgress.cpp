/*
 * Passes a status text to another thread's executor and blocks the caller until it is shown or
 * dropped. report() and the posted task share a small state machine under one mutex, and a
 * cancellation wakes the waiting side. Whichever side moves the state out of pending first decides
 * whether the text appears.
 */
#include "Transcription/EngineProgress.h"

#include <condition_variable>
#include <mutex>

namespace murmelode {

namespace {

// The state goes from pending to delivering to delivered, or from pending to abandoned; no path
// leaves delivered or abandoned. It is held by shared_ptr because the task may run after report()
// has thrown.
struct Handoff {
    enum class State { pending, delivering, delivered, abandoned };
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::pending;
};

}  // namespace

EngineProgress::EngineProgress(std::shared_ptr<Executor> executor, std::function<void(const std::string&)> callback,
                               CancellationToken cancellation)
    : executor_(std::move(executor)),
      callback_(std::make_shared<std::function<void(const std::string&)>>(std::move(callback))),
      cancellation_(std::move(cancellation)) {}

void EngineProgress::report(const std::string& text) const {
    cancellation_.throwIfCancelled();
    if (!executor_ || !callback_ || !*callback_) return;
    // Posting and waiting here would deadlock, as this thread is the one that has to run the task.
    if (executor_->isCurrentThread()) {
        (*callback_)(text);
        return;
    }

    auto handoff = std::make_shared<Handoff>();
    executor_->post([handoff, callback = callback_, cancellation = cancellation_, text] {
        {
            std::lock_guard lock(handoff->mutex);
            if (handoff->state == Handoff::State::abandoned) return;
            if (cancellation.isCancelled()) {
                // Cancelled after posting: the text is dropped, decided here.
                handoff->state = Handoff::State::abandoned;
                handoff->cv.notify_all();
                return;
            }
            // The callback runs without the lock. From this point a cancellation no longer ends
            // the wait, so report() cannot return while the callback is still running.
            handoff->state = Handoff::State::delivering;
        }
        try {
            (*callback)(text);
        } catch (...) {
            // A failing display must not leave the engine waiting.
        }
        {
            std::lock_guard lock(handoff->mutex);
            handoff->state = Handoff::State::delivered;
        }
        handoff->cv.notify_all();
    });

    std::weak_ptr<Handoff> weak = handoff;
    auto registration = cancellation_.onCancel([weak] {
        if (auto h = weak.lock()) {
            // Taking the mutex keeps the wake-up from slipping in between the waiter's check and
            // its sleep.
            std::lock_guard lock(h->mutex);
            h->cv.notify_all();
        }
    });

    std::unique_lock lock(handoff->mutex);
    handoff->cv.wait(lock, [&] {
        return handoff->state == Handoff::State::delivered || handoff->state == Handoff::State::abandoned ||
               (handoff->state == Handoff::State::pending && cancellation_.isCancelled());
    });
    // A text that was delivered counts as success, even if a cancellation arrived meanwhile.
    if (handoff->state == Handoff::State::delivered) return;
    // Cancelled before the executor took the text: it is never shown.
    handoff->state = Handoff::State::abandoned;
    throw CancelledError();
}

}  // namespace murmelode
