#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace murmelode {

// Byte blocks for video frames, handed out again once every holder is done with
// them. A fresh block per picture costs the kernel clearing megabytes of pages
// at every frame. Blocks are all of one size: asking for another size drops the
// idle ones. Thread-safe; blocks may outlive the pool (they are freed then).
class FramePool {
public:
    // Keeps at most `idleLimit` unused blocks.
    explicit FramePool(std::size_t idleLimit = 12);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A block of exactly `bytes` bytes with unspecified contents; it comes back to
    // the pool when the last shared_ptr to it goes.
    std::shared_ptr<std::vector<std::byte>> take(std::size_t bytes);

    std::size_t idleCount() const;
    // Blocks allocated so far (not taken from the idle ones).
    std::size_t allocatedCount() const;

private:
    struct State {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::vector<std::byte>>> idle;
        std::size_t blockSize = 0;
        std::size_t idleLimit = 0;
        std::size_t allocated = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace murmelode
