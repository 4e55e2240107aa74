#pragma once

#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace murmelode {

// Gathers a record stream's small pieces into buffers of at least a minimum
// length before they go on. A source may deliver 2–2.5 ms pieces however large
// the fragments asked for, and each buffer costs a hop to the capture queue, a
// level pass and an encoder queue entry.
//
// A piece whose first sample does not follow on exactly from the gathered ones
// (the clock was re-anchored or samples were lost) first sends what was
// gathered, so every buffer keeps exact sample times. Not thread-safe.
class AudioCoalescer {
public:
    using Deliver = std::function<void(const SampleBuffer&)>;

    AudioCoalescer(int sampleRate, int channels, std::int64_t minimumFrames, Deliver deliver);

    // Interleaved float samples whose first one is at `start`.
    void add(std::span<const float> samples, MediaTime start);
    // Sends whatever is gathered, however short.
    void flush();
    std::int64_t pendingFrames() const;

private:
    int sampleRate_;
    int channels_;
    std::int64_t minimumFrames_;
    Deliver deliver_;
    std::vector<float> pending_;
    MediaTime start_ = MediaTime::invalid();
};

}  // namespace murmelode
