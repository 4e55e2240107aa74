#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace murmelode {

// One thread running jobs one at a time in the order they were queued.
// async and sync may be called from any thread. sync from the queue's own
// thread runs the job at once (it would otherwise wait for itself).
// The destructor runs every job already queued, then joins the thread; jobs
// queued after destruction began are dropped.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> job);
    // Waits until the job has run; an exception it throws reaches the caller.
    void sync(const std::function<void()>& job);

    bool isCurrentThread() const;
    const std::string& label() const { return label_; }

private:
    void loop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace murmelode
