#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// A point in time, to the microsecond. Files hold it as ISO 8601 text; every
// instant of the years 0000 to 9999 that text can name is held exactly (the
// system clock's nanosecond count ends in 1677 and 2262). A time point of the
// system clock, such as its now(), converts to a Date cut to the microsecond
// toward the past. Converting a Date to a nanosecond time point (an API that
// wants one) is only safe for the years 1678-2261.
struct Date : std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> {
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    constexpr Date() = default;
    constexpr Date(TimePoint t) : TimePoint(t) {}
    constexpr explicit Date(std::chrono::microseconds sinceEpoch) : TimePoint(sinceEpoch) {}
    template <typename Duration>
    constexpr Date(std::chrono::time_point<std::chrono::system_clock, Duration> t)
        : TimePoint(std::chrono::floor<std::chrono::microseconds>(t)) {}
};

Date dateNow();

// Internet date-time in UTC with whole seconds and "Z" (2025-03-04T09:15:00Z); the
// fraction of a second is dropped toward the past. A date outside the years the
// text form has (only arithmetic makes one) is written as the nearer of
// earliestDate() and latestDate(), so what is written can always be read.
std::string iso8601String(Date date);

// The first and last whole seconds of the text form: 0000-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z.
Date earliestDate();
Date latestDate();

// Reads an internet date-time: "T" (or "t") between date and time, an optional
// fraction of a second (digits past the microsecond are dropped), and "Z" (or
// "z") or a "+HH:MM" / "-HH:MM" offset. None when the text is malformed or a
// field is out of range. Every year from 0000 to 9999 reads as written (other
// writers use 0001-01-01 for "never"); an offset may carry the instant a little
// past either end.
std::optional<Date> parseIso8601(std::string_view text);

}  // namespace murmelode
