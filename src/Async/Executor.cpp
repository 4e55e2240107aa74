/*
 * Keeps the main executor in one slot behind a mutex; both are built on first use. mainExecutor()
 * returns a shared reference, so an executor still in use survives a replacement of the slot.
 */
#include "Async/Executor.h"

#include <mutex>
#include <stdexcept>

namespace murmelode {

namespace {
std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Executor>& mainSlot() {
    static std::shared_ptr<Executor> e;
    return e;
}
}  // namespace

void setMainExecutor(std::shared_ptr<Executor> executor) {
    std::lock_guard lock(mainMutex());
    mainSlot() = std::move(executor);
}

std::shared_ptr<Executor> mainExecutor() {
    std::lock_guard lock(mainMutex());
    if (!mainSlot()) throw std::logic_error("no main executor set");
    return mainSlot();
}

}  // namespace murmelode
