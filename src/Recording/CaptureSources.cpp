/*
 * Folds the monotonic clock's seconds and nanoseconds into one 64-bit nanosecond count for
 * MediaTime.
 */
#include "Recording/CaptureSources.h"

#include <time.h>

namespace murmelode {

MediaTime monotonicHostTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MediaTime::fromNanoseconds(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

}  // namespace murmelode
