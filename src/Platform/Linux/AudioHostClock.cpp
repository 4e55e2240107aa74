#include "Platform/Linux/AudioHostClock.h"

#include <cmath>
#include <cstdlib>

namespace murmelode {

AudioHostClock::AudioHostClock(int sampleRate, double toleranceSeconds)
    : rate_(sampleRate), toleranceFrames_(static_cast<std::int64_t>(std::llround(toleranceSeconds * sampleRate))) {}

MediaTime AudioHostClock::stamp(std::int64_t frames, std::optional<MediaTime> measuredStart) {
    std::optional<std::int64_t> measured;
    if (measuredStart && measuredStart->isValid()) measured = measuredStart->valueAt(rate_);

    if (!nextFrame_) {
        // Nothing to continue from: without a measurement the caller's best
        // guess is still needed, so an unknown start counts as "now".
        nextFrame_ = measured.value_or(0);
    } else if (measured && (broken_ || std::llabs(*measured - *nextFrame_) > toleranceFrames_)) {
        nextFrame_ = *measured;
        ++reanchors_;
    }
    broken_ = false;
    auto start = *nextFrame_;
    *nextFrame_ += frames;
    return MediaTime(start, rate_);
}

}  // namespace murmelode
