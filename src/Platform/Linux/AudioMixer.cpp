/*
 * Sums timed inputs in a ring of frames indexed by absolute frame number modulo the capacity.
 * Input is accepted from the output position up to one capacity ahead. Taking output reads those
 * slots, zeroes them and moves the position on, so each slot is silent again before it stands for
 * a frame one capacity later.
 */
#include "Platform/Linux/AudioMixer.h"

#include <algorithm>
#include <cmath>

namespace murmelode {

AudioMixer::AudioMixer(int sampleRate, int channels, MediaTime origin, double capacitySeconds)
    : rate_(sampleRate),
      channels_(channels),
      capacity_(std::max<std::int64_t>(1, std::llround(capacitySeconds * sampleRate))),
      ring_(static_cast<std::size_t>(capacity_ * channels), 0.0f),
      position_(origin.valueAt(sampleRate)) {}

std::int64_t AudioMixer::add(std::span<const float> samples, MediaTime start) {
    auto frames = static_cast<std::int64_t>(samples.size()) / channels_;
    if (frames == 0 || !start.isValid()) return 0;
    auto first = start.valueAt(rate_);
    auto last = first + frames;  // exclusive
    inputEnd_ = std::max(inputEnd_.value_or(last), last);

    auto from = std::max(first, position_);
    auto to = std::min(last, position_ + capacity_);
    if (to <= from) {
        dropped_ += frames;
        return 0;
    }
    // A piece may be cut at both ends: with the position at 100, 50 frames starting at 80 lose the
    // first 20 and keep 30.
    dropped_ += frames - (to - from);
    for (auto frame = from; frame < to; ++frame) {
        auto at = slot(frame);
        auto source = static_cast<std::size_t>(frame - first) * channels_;
        for (int c = 0; c < channels_; ++c) ring_[at + c] += samples[source + c];
    }
    return to - from;
}

std::optional<SampleBuffer> AudioMixer::take(MediaTime end) {
    if (!end.isValid()) return std::nullopt;
    auto target = end.valueAt(rate_);
    // With a capacity of 192000, position 0 and target 200000, slots 0 to 7999 are cleared and
    // output starts at 8000. Without the clearing, their old samples would be mixed into later
    // frames.
    if (target - position_ > capacity_) {
        // Nothing beyond one capacity was kept: leave the stretch before it empty.
        auto skipTo = target - capacity_;
        for (auto frame = position_; frame < std::min(skipTo, position_ + capacity_); ++frame) {
            auto at = slot(frame);
            std::fill_n(ring_.begin() + static_cast<std::ptrdiff_t>(at), channels_, 0.0f);
        }
        position_ = skipTo;
    }
    if (target <= position_) return std::nullopt;

    auto frames = target - position_;
    std::vector<float> out(static_cast<std::size_t>(frames * channels_));
    for (std::int64_t i = 0; i < frames; ++i) {
        auto at = slot(position_ + i);
        for (int c = 0; c < channels_; ++c) {
            // Clamping waits until all inputs are summed: 0.8 + 0.7 - 0.9 comes out as 0.6, which
            // clamping after each add would change.
            out[static_cast<std::size_t>(i) * channels_ + c] = std::clamp(ring_[at + c], -1.0f, 1.0f);
            ring_[at + c] = 0.0f;
        }
    }
    auto start = MediaTime(position_, rate_);
    position_ = target;
    return SampleBuffer::audioFloat(rate_, channels_, out, start);
}

}  // namespace murmelode
