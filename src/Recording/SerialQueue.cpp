/*
 * Runs jobs on one worker thread that takes them from the front of a mutex-guarded deque. async
 * only queues; sync queues a wrapper around the caller's job and blocks until the worker has run
 * it. Once stopping_ is set, the worker leaves its loop only when the deque is empty too.
 */
#include "Recording/SerialQueue.h"

#include <pthread.h>

#include <exception>

namespace murmelode {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SerialQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& job) {
    if (isCurrentThread()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The wrapper may capture locals by reference because sync does not return before done is
        // set.
        jobs_.push_back([&] {
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard l(doneMutex);
            done = true;
            // Notified with doneMutex held: otherwise the waiter could wake, return and destroy
            // doneCv while this call still uses it.
            doneCv.notify_all();
        });
    }
    cv_.notify_one();
    std::unique_lock l(doneMutex);
    doneCv.wait(l, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

bool SerialQueue::isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::loop() {
    // Thread names hold 15 characters: keep the label's last part.
    std::string name = label_;
    if (auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without mutex_, so a job may call async on its own queue. An async job must not
        // throw, as nothing here catches it.
        job();
    }
}

}  // namespace murmelode
