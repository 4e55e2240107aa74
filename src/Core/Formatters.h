#pragma once

#include "Core/Date.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// Where and when dates are shown: an ICU locale id ("en_US", "de_DE"), an IANA
// time-zone id and the clock that relative day names count from.
struct FormatterEnvironment {
    std::string locale;
    std::string timeZone;
    std::function<Date()> now;

    // The user's: LC_ALL, LC_TIME or LANG ("C" and "POSIX" read as en_US_POSIX),
    // the system time zone (TZ or /etc/localtime) and the system clock.
    static FormatterEnvironment user();
};

// One locale-dependent date format. Thread-safe.
class DateFormatter {
public:
    enum class Style {
        longDate,    // full date, short time
        shortDate,   // medium date, short time; today and the days around it named in words
        folderDate,  // "yyyy-MM-dd HH-mm" in en_US_POSIX, whatever the locale
    };

    DateFormatter(Style style, FormatterEnvironment environment);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    std::string string(Date date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The shared formatting every view and file uses, so that they agree.
namespace Formatters {

// The three shared date formats in the user's locale and time zone.
std::string longDate(Date date);
std::string shortDate(Date date);
std::string folderDate(Date date);

// Whole seconds (floor), "00:05" below an hour, "1:02:05" from one hour. Negative
// and NaN give 00:00; values beyond a 64-bit count of seconds are clamped to it.
std::string timestamp(double seconds);
// Whole seconds (toward zero), "0:05" below an hour, "1:01:01" from one hour.
// Clamped like timestamp.
std::string clock(double seconds);
// "00:00:01,500": milliseconds rounded half away from zero. Negative and NaN give
// 00:00:00,000 (SubRip has no negative times); huge values are clamped.
std::string srtTime(double seconds);

// Abbreviated units in the user's locale: hours and minutes from 3600 seconds on,
// else minutes and seconds, zero units left out ("1h 2m", "2m 5s", "0s"). When the
// locale's formatter gives nothing: whole seconds toward zero followed by "s".
// Negative and NaN durations count as 0; huge ones are clamped.
std::string durationText(double seconds);
std::string durationText(double seconds, const std::string& locale);

// Replaces the environment of the shared formatters (tests); none restores the
// user's.
void setEnvironment(std::optional<FormatterEnvironment> environment);

}  // namespace Formatters

// Whether the text's first deciding character is in a right-to-left block
// (Hebrew, Arabic and their presentation forms) rather than a Latin letter.
bool isRightToLeft(std::string_view text);

}  // namespace murmelode
