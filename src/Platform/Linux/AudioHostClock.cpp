/*
 * Times buffers by a running frame count and compares it with the measured host time, resetting
 * the count to the measurement after a marked break or a long enough run of disagreement.
 */
#include "Platform/Linux/AudioHostClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace murmelode {

AudioHostClock::AudioHostClock(int sampleRate, double toleranceSeconds, int patience)
    : rate_(sampleRate),
      toleranceFrames_(static_cast<std::int64_t>(std::llround(toleranceSeconds * sampleRate))),
      patience_(std::max(1, patience)) {}

MediaTime AudioHostClock::stamp(std::int64_t frames, std::optional<MediaTime> measuredStart) {
    std::optional<std::int64_t> measured;
    if (measuredStart && measuredStart->isValid()) measured = measuredStart->valueAt(rate_);

    if (!nextFrame_) {
        // Nothing to continue from; without any measurement the count starts at zero.
        nextFrame_ = measured.value_or(0);
    } else if (measured) {
        // At 48000 Hz the default tolerance is 0.040 * 48000 = 1920 frames. A difference of
        // exactly 1920 still counts as inside, and one inside measurement sets the run back to
        // zero.
        bool outside = std::llabs(*measured - *nextFrame_) > toleranceFrames_;
        outside_ = outside ? outside_ + 1 : 0;
        if (broken_ || outside_ >= patience_) {
            nextFrame_ = *measured;
            ++reanchors_;
            outside_ = 0;
        }
        broken_ = false;
    }
    auto start = *nextFrame_;
    *nextFrame_ += frames;
    return MediaTime(start, rate_);
}

}  // namespace murmelode
