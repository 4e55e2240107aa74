#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace murmelode {

// A rational time: value / timescale seconds, or invalid.
//
// Comparisons are exact across timescales (cross-multiplied in 128 bits), and
// sums and differences keep an exact common timescale whenever one fits, so a
// sample stamped in 1/48000 units minus a shift in nanoseconds plus its duration
// lands exactly on the next sample's time. Only when no common timescale of at
// most maxTimescale exists is the result rounded to the finer of the two.
// Operations on an invalid time give an invalid time; an invalid time compares
// equal to another invalid one and earlier than every valid time.
class MediaTime {
public:
    static constexpr std::int64_t maxTimescale = 1'000'000'000'000;  // 1 ps

    constexpr MediaTime() = default;
    constexpr MediaTime(std::int64_t value, std::int64_t timescale)
        : value_(value), timescale_(timescale), valid_(timescale > 0) {}

    static constexpr MediaTime invalid() { return MediaTime(); }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    // Nearest value at the given timescale.
    static MediaTime fromSeconds(double seconds, std::int64_t timescale);
    static constexpr MediaTime fromNanoseconds(std::int64_t ns) { return MediaTime(ns, 1'000'000'000); }

    constexpr bool isValid() const { return valid_; }
    constexpr std::int64_t value() const { return value_; }
    constexpr std::int64_t timescale() const { return timescale_; }
    double seconds() const;

    // The same time at another timescale, rounded to nearest (half away from zero).
    MediaTime convertedTo(std::int64_t timescale) const;
    // value at `timescale`, rounded to nearest; 0 for an invalid time.
    std::int64_t valueAt(std::int64_t timescale) const;

    MediaTime operator+(const MediaTime& other) const;
    MediaTime operator-(const MediaTime& other) const;
    MediaTime operator-() const;
    MediaTime& operator+=(const MediaTime& other) { return *this = *this + other; }
    MediaTime& operator-=(const MediaTime& other) { return *this = *this - other; }

    bool operator==(const MediaTime& other) const;
    std::strong_ordering operator<=>(const MediaTime& other) const;

    MediaTime abs() const { return value_ < 0 ? -*this : *this; }

    std::string description() const;

private:
    std::int64_t value_ = 0;
    std::int64_t timescale_ = 0;
    bool valid_ = false;
};

}  // namespace murmelode
