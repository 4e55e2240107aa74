/*
 * Joins consecutive audio pieces in one pending vector and passes them on as a single buffer when
 * enough frames are gathered, the times break, or flush is called.
 */
#include "Platform/Linux/AudioCoalescer.h"

#include <algorithm>

namespace murmelode {

AudioCoalescer::AudioCoalescer(int sampleRate, int channels, std::int64_t minimumFrames, Deliver deliver)
    : sampleRate_(sampleRate),
      channels_(std::max(1, channels)),
      minimumFrames_(std::max<std::int64_t>(1, minimumFrames)),
      deliver_(std::move(deliver)) {}

std::int64_t AudioCoalescer::pendingFrames() const { return static_cast<std::int64_t>(pending_.size()) / channels_; }

void AudioCoalescer::add(std::span<const float> samples, MediaTime start) {
    if (samples.empty()) return;
    // With 96 frames pending from frame 0, a piece starting at frame 96 joins them; one at 97, or
    // without a valid time, sends the 96 first.
    if (!pending_.empty() && (!start.isValid() || start != start_ + MediaTime(pendingFrames(), sampleRate_))) flush();
    if (pending_.empty()) {
        start_ = start;
        pending_.reserve(static_cast<std::size_t>(minimumFrames_ * channels_) + samples.size());
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pendingFrames() >= minimumFrames_) flush();
}

void AudioCoalescer::flush() {
    if (pending_.empty()) return;
    auto buffer = SampleBuffer::audioFloat(sampleRate_, channels_, pending_, start_);
    // State is reset before the callback runs, so a callback that calls add meets an empty
    // coalescer.
    pending_.clear();
    start_ = MediaTime::invalid();
    if (deliver_) deliver_(buffer);
}

}  // namespace murmelode
