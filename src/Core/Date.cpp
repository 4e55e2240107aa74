/*
 * Turns dates into UTC text with whole seconds and reads such text back, fractions and zone
 * offsets included. The writer limits its input to the years 0000 to 9999, so four digits hold the
 * year. The reader checks fixed positions up to the seconds, then walks an index through the
 * fraction and the zone; text that does not fit as a whole gives none.
 */
#include "Core/Date.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace murmelode {

namespace {

using namespace std::chrono;

// Checks the length before reading, so callers may ask for digits past the end; out is written on
// success alone.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
    if (at + count > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

constexpr sys_days firstDay = sys_days{year{0} / January / 1};
constexpr sys_days lastDay = sys_days{year{9999} / December / 31};

}  // namespace

Date dateNow() { return system_clock::now(); }

Date earliestDate() { return Date{firstDay}; }

// The last whole second, 23:59:59 on 9999-12-31.
Date latestDate() { return Date{lastDay + days{1} - seconds{1}}; }

std::string iso8601String(Date date) {
    const Date::TimePoint shown = std::clamp<Date::TimePoint>(date, earliestDate(), latestDate());
    // Floor, unlike truncation, keeps times before 1970 right: half a second before the epoch
    // becomes second -1, which is day -1 plus 86399 seconds, or 23:59:59.
    auto secs = floor<seconds>(shown);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss<seconds> hms{secs - days};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::optional<Date> parseIso8601(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The size test must stay ahead of the direct indexing, which reaches s[16].
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    // Building the date checks nothing; ok() below refuses days such as 30 February.
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // A leap second (60) is accepted and lands on the next second.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;

    std::size_t i = 19;
    std::int64_t micros = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t first = i;
        // Microseconds the first fraction digit counts for: ".25" gives 200000 + 50000. After six
        // digits the scale is 0, so further digits are accepted but dropped without rounding.
        std::int64_t scale = 100'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            micros += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == first) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        // Subtracted from the local time below: 12:00:00+02:00 has the offset 7200 and becomes
        // 10:00:00 UTC.
        offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;

    // Four-digit years keep this far inside what a microsecond count holds.
    const std::int64_t total =
        std::int64_t{sys_days{ymd}.time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + sec - offset;
    return Date{microseconds{seconds{total}} + microseconds{micros}};
}

}  // namespace murmelode
