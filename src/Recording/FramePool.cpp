/*
 * Lends byte blocks as shared_ptrs whose deleter puts each block back on a mutex-guarded idle
 * list. Pool and deleters meet only in the shared State.
 */
#include "Recording/FramePool.h"

namespace murmelode {

FramePool::FramePool(std::size_t idleLimit) : state_(std::make_shared<State>()) { state_->idleLimit = idleLimit; }

FramePool::~FramePool() {
    std::lock_guard lock(state_->mutex);
    state_->idle.clear();
    state_->idleLimit = 0;
}

std::shared_ptr<std::vector<std::byte>> FramePool::take(std::size_t bytes) {
    std::unique_ptr<std::vector<std::byte>> block;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->blockSize != bytes) {
            state_->idle.clear();
            state_->blockSize = bytes;
        }
        if (!state_->idle.empty()) {
            block = std::move(state_->idle.back());
            state_->idle.pop_back();
        } else {
            ++state_->allocated;
        }
    }
    // Allocated after the lock is released, so clearing a large block holds up no other thread.
    if (!block) block = std::make_unique<std::vector<std::byte>>(bytes);
    // Held weakly: once the pool is gone, lock() yields null and `owned` frees the block.
    std::weak_ptr<State> home = state_;
    return {block.release(), [home](std::vector<std::byte>* returned) {
                std::unique_ptr<std::vector<std::byte>> owned(returned);
                if (auto state = home.lock()) {
                    std::lock_guard lock(state->mutex);
                    // A block lent before a size change no longer matches blockSize and is freed,
                    // as is one beyond idleLimit.
                    if (owned->size() == state->blockSize && state->idle.size() < state->idleLimit)
                        state->idle.push_back(std::move(owned));
                }
            }};
}

std::size_t FramePool::idleCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

std::size_t FramePool::allocatedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->allocated;
}

}  // namespace murmelode
