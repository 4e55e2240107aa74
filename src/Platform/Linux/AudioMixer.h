#pragma once

#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmelode {

// Mixes any number of timed audio inputs into one continuous output on the host
// clock. Inputs add their samples where their host time says; the output is
// taken in order, a while behind real time so that every input's data for that
// stretch has arrived. Stretches no input covered come out as silence; input
// that arrives for a stretch already taken is dropped.
//
// Interleaved float at one rate and channel count. Not thread-safe.
class AudioMixer {
public:
    // `origin`: host time of the first output frame. `capacitySeconds`: how far
    // ahead of the output position input is kept.
    AudioMixer(int sampleRate, int channels, MediaTime origin, double capacitySeconds = 4.0);

    // Adds frames whose first one lies at host time `start`; returns how many
    // frames were kept.
    std::int64_t add(std::span<const float> samples, MediaTime start);

    // The mix from the output position up to host time `end`, at most one
    // capacity long, clamped to [-1, 1] and stamped at the sample rate's
    // timescale; none when nothing is due. When `end` is more than a capacity
    // ahead (the caller stalled), the output skips ahead and leaves a hole.
    std::optional<SampleBuffer> take(MediaTime end);

    // Host time of the next output frame.
    MediaTime position() const { return MediaTime(position_, rate_); }
    // End of the latest input added; invalid before any.
    MediaTime inputEnd() const { return inputEnd_ ? MediaTime(*inputEnd_, rate_) : MediaTime::invalid(); }
    std::int64_t droppedFrames() const { return dropped_; }

private:
    std::size_t slot(std::int64_t frame) const {
        return static_cast<std::size_t>(((frame % capacity_) + capacity_) % capacity_) * channels_;
    }

    int rate_;
    int channels_;
    std::int64_t capacity_;  // frames
    std::vector<float> ring_;
    std::int64_t position_;  // absolute frame of the next output
    std::optional<std::int64_t> inputEnd_;
    std::int64_t dropped_ = 0;
};

}  // namespace murmelode
