#pragma once

#include "Recording/MediaTime.h"

#include <cstdint>
#include <optional>

namespace murmelode {

// Stamps a stream of audio buffers on the host clock. The first buffer is
// anchored at the host time its first sample was heard (now minus the stream's
// latency); later buffers continue by counting samples, so consecutive buffers
// meet exactly. When the measured start stays further than the tolerance from
// the counted one for several buffers in a row (the device clock drifted, or
// data was lost), or after an explicit break (an overflow), the next measured
// buffer anchors anew. One stray measurement (a latency estimate that jumps
// for a moment) changes nothing.
//
// Times are at the sample rate's timescale. Not thread-safe; one stream's thread.
class AudioHostClock {
public:
    // 40 ms: two fragments of jitter are normal; beyond that the count is wrong.
    static constexpr double defaultToleranceSeconds = 0.040;
    // Measurements in a row beyond the tolerance that count as drift.
    static constexpr int defaultPatience = 5;

    explicit AudioHostClock(int sampleRate, double toleranceSeconds = defaultToleranceSeconds,
                            int patience = defaultPatience);

    // The time of a buffer of `frames` frames. `measuredStart` is the host time
    // of its first sample as measured now, when known.
    MediaTime stamp(std::int64_t frames, std::optional<MediaTime> measuredStart);
    // The next buffer anchors at its measured start (or continues when unknown).
    void markBreak() { broken_ = true; }
    // The next measured buffer sets the anchor (the first one, or after a break).
    bool needsAnchor() const { return !nextFrame_ || broken_; }
    // `frames` frames were lost (a hole the server reported): the count moves on.
    void skip(std::int64_t frames) {
        if (nextFrame_) *nextFrame_ += frames;
    }

    // How often the anchor was set after the first one.
    std::int64_t reanchorCount() const { return reanchors_; }
    int sampleRate() const { return rate_; }

private:
    int rate_;
    std::int64_t toleranceFrames_;
    int patience_;
    int outside_ = 0;                        // measurements in a row beyond the tolerance
    std::optional<std::int64_t> nextFrame_;  // host time of the next sample, in frames
    bool broken_ = false;
    std::int64_t reanchors_ = 0;
};

}  // namespace murmelode
