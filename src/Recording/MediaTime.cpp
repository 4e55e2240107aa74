/*
 * Does arithmetic on rational times with 128-bit intermediates, so the product of two 64-bit
 * numbers cannot overflow. Sums and differences go through combine, which tries an exact common
 * timescale and rounds only as a last resort; conversions round through divRound. Results of these
 * that exceed 64 bits are clamped to the nearest limit, while fromSeconds gives an invalid time
 * instead.
 */
#include "Recording/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace murmelode {

namespace {

using Wide = __int128;

constexpr Wide int64Max = std::numeric_limits<std::int64_t>::max();
constexpr Wide int64Min = std::numeric_limits<std::int64_t>::min();

// n / d rounded to nearest, half away from zero (d > 0).
Wide divRound(Wide n, Wide d) {
    Wide q = n / d;
    Wide r = n % d;
    if (r < 0) r = -r;
    // For n = -7 and d = 2, q is -3 and r becomes 1; 2 * r reaches d, so q moves away from zero to
    // -4.
    if (2 * r >= d) q += (n < 0) ? -1 : 1;
    return q;
}

std::int64_t clampToInt64(Wide v) {
    if (v > int64Max) return std::numeric_limits<std::int64_t>::max();
    if (v < int64Min) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The result of a ± b, with a and b valid.
MediaTime combine(const MediaTime& a, const MediaTime& b, int sign) {
    std::int64_t ta = a.timescale();
    std::int64_t tb = b.timescale();
    // A sum too large for 64 bits falls through to the last step, which clamps it.
    if (ta == tb) {
        Wide sum = static_cast<Wide>(a.value()) + sign * static_cast<Wide>(b.value());
        if (sum <= int64Max && sum >= int64Min) return MediaTime(static_cast<std::int64_t>(sum), ta);
    }
    Wide g = std::gcd(ta, tb);
    // For 48000 and 1000000000, g is 16000 and lcm 3000000000, so a 48 kHz tick counts 62500 units
    // and a nanosecond 3.
    Wide lcm = static_cast<Wide>(ta) / g * tb;
    if (lcm <= MediaTime::maxTimescale) {
        Wide va = static_cast<Wide>(a.value()) * (lcm / ta);
        Wide vb = static_cast<Wide>(b.value()) * (lcm / tb);
        Wide sum = va + sign * vb;
        if (sum <= int64Max && sum >= int64Min)
            return MediaTime(static_cast<std::int64_t>(sum), static_cast<std::int64_t>(lcm));
    }
    // No exact common timescale: round to the finer of the two.
    std::int64_t t = std::max(ta, tb);
    // The operand already at t divides exactly, so only the coarser one can be rounded.
    Wide va = divRound(static_cast<Wide>(a.value()) * t, ta);
    Wide vb = divRound(static_cast<Wide>(b.value()) * t, tb);
    return MediaTime(clampToInt64(va + sign * vb), t);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int64_t timescale) {
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    long double v = std::round(static_cast<long double>(seconds) * timescale);
    if (v > static_cast<long double>(std::numeric_limits<std::int64_t>::max()) ||
        v < static_cast<long double>(std::numeric_limits<std::int64_t>::min()))
        return invalid();
    return MediaTime(static_cast<std::int64_t>(v), timescale);
}

double MediaTime::seconds() const {
    if (!valid_) return std::numeric_limits<double>::quiet_NaN();
    // Whole seconds and the remainder separately, so large host times keep their precision.
    std::int64_t whole = value_ / timescale_;
    // Division truncates toward zero, so the remainder keeps the value's sign: -3/2 gives -1 and
    // -1, which add up to -1.5.
    std::int64_t rest = value_ % timescale_;
    return static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(timescale_);
}

MediaTime MediaTime::convertedTo(std::int64_t timescale) const {
    if (!valid_ || timescale <= 0) return invalid();
    if (timescale == timescale_) return *this;
    return MediaTime(clampToInt64(divRound(static_cast<Wide>(value_) * timescale, timescale_)), timescale);
}

std::int64_t MediaTime::valueAt(std::int64_t timescale) const {
    if (!valid_ || timescale <= 0) return 0;
    return convertedTo(timescale).value();
}

MediaTime MediaTime::operator+(const MediaTime& other) const {
    if (!valid_ || !other.valid_) return invalid();
    return combine(*this, other, 1);
}

MediaTime MediaTime::operator-(const MediaTime& other) const {
    if (!valid_ || !other.valid_) return invalid();
    return combine(*this, other, -1);
}

MediaTime MediaTime::operator-() const {
    if (!valid_) return invalid();
    // The smallest 64-bit value has no positive counterpart, so it becomes the largest one, a unit
    // short.
    return MediaTime(
        value_ == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -value_,
        timescale_);
}

bool MediaTime::operator==(const MediaTime& other) const { return (*this <=> other) == 0; }

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
    if (!valid_ || !other.valid_) return valid_ <=> other.valid_;
    // Valid timescales are positive, so cross-multiplying keeps the order: 1/2 and 500/1000 both
    // give 1000 and compare equal.
    Wide l = static_cast<Wide>(value_) * other.timescale_;
    Wide r = static_cast<Wide>(other.value_) * timescale_;
    return l <=> r;
}

std::string MediaTime::description() const {
    if (!valid_) return "invalid";
    return std::to_string(value_) + "/" + std::to_string(timescale_);
}

}  // namespace murmelode
