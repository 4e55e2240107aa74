/*
 * Turns dates, second counts and durations into display text, and decides whether a text runs
 * right to left. A date goes through a DateFormatter, whose Impl builds its ICU objects once from
 * a locale, a time zone and a clock, then uses them under its own lock. The functions in
 * Formatters share one lazily built DateFormatter per style and one cached locale until
 * setEnvironment drops them. Second counts are made whole, saturated to 64 bits and clamped at
 * zero before being split into units, so NaN, infinite and negative input still gives well-formed
 * text.
 */
#include "Core/Formatters.h"

#include <algorithm>

#include "Core/Text.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace murmelode {

namespace {

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// POSIX locale names ("de_DE.UTF-8@euro") as ICU ids.
std::string localeFromPosix(std::string name) {
    // The codeset and modifier go first, so "C.UTF-8" is compared as "C" and becomes en_US_POSIX,
    // while "de_DE.UTF-8@euro" becomes "de_DE".
    auto cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.erase(cut);
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

// The caller owns the returned zone; here each one goes straight to an ICU call that adopts it. An
// empty id means the system zone.
icu::TimeZone* makeTimeZone(const std::string& id) {
    if (id.empty()) return icu::TimeZone::createDefault();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id));
}

// UDate counts milliseconds. Flooring keeps instants before 1970 on the right side: -1 microsecond
// becomes -1 ms, still in 1969, where cutting toward zero would give 1970.
UDate toUDate(Date date) {
    return static_cast<UDate>(std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// An already whole number as a 64-bit count: NaN is 0, the rest saturates.
std::int64_t saturate(double whole) {
    if (std::isnan(whole)) return 0;
    // This is 2^63; the largest 64-bit integer, 2^63 - 1, has no exact double. Casting an
    // out-of-range double is undefined, so both ends are tested first. -2^63 itself fits and
    // passes through.
    if (whole >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (whole < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
}

// Needs n >= 0, or the remainders would carry minus signs. 3725 gives 1 hour, 125 / 60 = 2 minutes
// and 5 seconds: "1:02:05".
std::string hoursMinutesSeconds(std::int64_t n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                  static_cast<long long>((n % 3600) / 60), static_cast<long long>(n % 60));
    return buf;
}

}  // namespace

FormatterEnvironment FormatterEnvironment::user() {
    std::string locale = "en_US_POSIX";
    // The first variable that is set and not empty wins, so an empty LC_ALL still lets LC_TIME or
    // LANG decide.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            locale = localeFromPosix(value);
            break;
        }
    }
    return FormatterEnvironment{locale, "", [] { return std::chrono::system_clock::now(); }};
}

// A null `format` means ICU could not build it, and string() then gives empty text. The members
// from dayNames on are filled only for shortDate.
struct DateFormatter::Impl {
    Style style;
    FormatterEnvironment environment;
    icu::Locale locale;
    std::mutex mutex;
    std::unique_ptr<icu::DateFormat> format;
    // Relative day names: the medium date pattern inside the combined pattern is
    // replaced by the quoted word, as ICU's own relative format does. Ours counts
    // days from the injected clock instead of the system's.
    std::unique_ptr<icu::RelativeDateTimeFormatter> dayNames;
    std::unique_ptr<icu::SimpleDateFormat> relativeFormat;
    std::unique_ptr<icu::Calendar> calendar;
    icu::UnicodeString combinedPattern;
    icu::UnicodeString datePattern;

    Impl(Style s, FormatterEnvironment env) : style(s), environment(std::move(env)) {
        UErrorCode status = U_ZERO_ERROR;
        switch (style) {
            case Style::longDate:
                locale = icu::Locale::createCanonical(environment.locale.c_str());
                format.reset(
                    icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kShort, locale));
                break;
            case Style::shortDate: {
                locale = icu::Locale::createCanonical(environment.locale.c_str());
                format.reset(
                    icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
                std::unique_ptr<icu::DateFormat> dateOnly(
                    icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
                // Only a SimpleDateFormat exposes its pattern. With another kind relativeFormat
                // stays null, and dates are shown without day names.
                auto* combined = dynamic_cast<icu::SimpleDateFormat*>(format.get());
                auto* date = dynamic_cast<icu::SimpleDateFormat*>(dateOnly.get());
                if (combined && date) {
                    combined->toPattern(combinedPattern);
                    date->toPattern(datePattern);
                    relativeFormat.reset(combined->clone());
                }
                dayNames = std::make_unique<icu::RelativeDateTimeFormatter>(
                    locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
                if (U_FAILURE(status)) dayNames.reset();
                // ICU calls do nothing when handed a failed status, so a failure with the day
                // names must be cleared before the calendar is created.
                status = U_ZERO_ERROR;
                calendar.reset(icu::Calendar::createInstance(makeTimeZone(environment.timeZone), locale, status));
                if (U_FAILURE(status)) calendar.reset();
                break;
            }
            case Style::folderDate:
                locale = icu::Locale("en_US_POSIX");
                format =
                    std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy-MM-dd HH-mm"), locale, status);
                if (U_FAILURE(status)) format.reset();
                break;
        }
        // Each format adopts a zone object of its own, so one zone cannot be shared between them.
        // The calendar received its zone on creation.
        if (format) format->adoptTimeZone(makeTimeZone(environment.timeZone));
        if (relativeFormat) relativeFormat->adoptTimeZone(makeTimeZone(environment.timeZone));
    }

    // The caller must hold the mutex, because this moves the shared calendar. None tells string()
    // to use the plain format.
    std::optional<icu::UnicodeString> relativeDayName(UDate date) {
        if (!dayNames || !calendar || !relativeFormat || !environment.now) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        calendar->setTime(date, status);
        // ICU's Julian day changes at midnight in the calendar's zone, so the difference counts
        // calendar days, not spans of 24 hours: 23:59 seen two minutes later, at 00:01, gives -1.
        auto day = calendar->get(UCAL_JULIAN_DAY, status);
        calendar->setTime(toUDate(environment.now()), status);
        auto today = calendar->get(UCAL_JULIAN_DAY, status);
        if (U_FAILURE(status)) return std::nullopt;
        UDateDirection direction;
        switch (day - today) {
            case -2: direction = UDAT_DIRECTION_LAST_2; break;
            case -1: direction = UDAT_DIRECTION_LAST; break;
            case 0: direction = UDAT_DIRECTION_THIS; break;
            case 1: direction = UDAT_DIRECTION_NEXT; break;
            case 2: direction = UDAT_DIRECTION_NEXT_2; break;
            default: return std::nullopt;
        }
        icu::UnicodeString word;
        dayNames->format(direction, UDAT_ABSOLUTE_DAY, word, status);
        if (U_FAILURE(status) || word.isEmpty()) return std::nullopt;  // the locale has no word for it
        return word;
    }

    std::string string(Date date) {
        // Held for the whole call, since the calendar and relativeFormat change during use. The
        // injected clock runs under this lock too, so it must not call back into the same
        // formatter.
        std::lock_guard lock(mutex);
        if (!format) return "";
        UDate when = toUDate(date);
        if (style == Style::shortDate) {
            if (auto word = relativeDayName(when)) {
                // When the date pattern is not found in one piece inside the combined one, there
                // is nothing to replace and the plain format below is used.
                auto at = combinedPattern.indexOf(datePattern);
                if (at >= 0 && !datePattern.isEmpty()) {
                    // Bare letters in a pattern are date fields, so the word goes in as a quoted
                    // literal with its own apostrophes doubled. In "MMM d, y, h:mm a", replacing
                    // "MMM d, y" with "Today" gives "'Today', h:mm a".
                    word->findAndReplace(u"'", u"''");
                    icu::UnicodeString pattern(combinedPattern);
                    pattern.replace(at, datePattern.length(), u"'" + *word + u"'");
                    relativeFormat->applyPattern(pattern);
                    icu::UnicodeString out;
                    relativeFormat->format(when, out);
                    return toUtf8(out);
                }
            }
        }
        icu::UnicodeString out;
        format->format(when, out);
        return toUtf8(out);
    }
};

DateFormatter::DateFormatter(Style style, FormatterEnvironment environment)
    : impl_(std::make_unique<Impl>(style, std::move(environment))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
DateFormatter::~DateFormatter() = default;

std::string DateFormatter::string(Date date) const { return impl_->string(date); }

namespace Formatters {

namespace {

struct Shared {
    std::mutex mutex;
    std::optional<FormatterEnvironment> override;
    std::shared_ptr<DateFormatter> longDate, shortDate, folderDate;
    std::string durationLocale;
    bool durationLocaleKnown = false;

    // Takes no lock: get() and locale() call it with the mutex already held, and that mutex is not
    // recursive.
    FormatterEnvironment environment() { return override ? *override : FormatterEnvironment::user(); }

    // `slot` picks which cached formatter to fill. The returned shared_ptr keeps it alive for the
    // caller even if setEnvironment resets the slot meanwhile.
    std::shared_ptr<DateFormatter> get(std::shared_ptr<DateFormatter> Shared::*slot, DateFormatter::Style style) {
        std::lock_guard lock(mutex);
        auto& formatter = this->*slot;
        if (!formatter) formatter = std::make_shared<DateFormatter>(style, environment());
        return formatter;
    }

    std::string locale() {
        std::lock_guard lock(mutex);
        if (!durationLocaleKnown) {
            durationLocale = environment().locale;
            durationLocaleKnown = true;
        }
        return durationLocale;
    }
};

Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

std::string longDate(Date date) {
    return shared().get(&Shared::longDate, DateFormatter::Style::longDate)->string(date);
}

std::string shortDate(Date date) {
    return shared().get(&Shared::shortDate, DateFormatter::Style::shortDate)->string(date);
}

std::string folderDate(Date date) {
    return shared().get(&Shared::folderDate, DateFormatter::Style::folderDate)->string(date);
}

void setEnvironment(std::optional<FormatterEnvironment> environment) {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    s.override = std::move(environment);
    // The cached formatters and locale come from the previous environment and would otherwise stay
    // in use; the next call builds them anew.
    s.longDate.reset();
    s.shortDate.reset();
    s.folderDate.reset();
    s.durationLocaleKnown = false;
}

std::string timestamp(double seconds) {
    auto n = saturate(std::floor(seconds));
    if (n < 0) n = 0;
    if (n >= 3600) return hoursMinutesSeconds(n);
    // Below 3600 both parts are at most 59, so int and this buffer are enough. 65.9 seconds floors
    // to 65 and gives "01:05".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(n / 60), static_cast<int>(n % 60));
    return buf;
}

// Differs from timestamp in the padding of the minutes: 65.9 gives "1:05". Truncating and flooring
// part ways only below zero, where both end at 0.
std::string clock(double seconds) {
    auto n = saturate(std::trunc(seconds));
    if (n < 0) n = 0;
    if (n >= 3600) return hoursMinutesSeconds(n);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d:%02d", static_cast<int>(n / 60), static_cast<int>(n % 60));
    return buf;
}

std::string srtTime(double seconds) {
    // Rounding the whole count before splitting it lets a carry reach every unit: 59.9996 seconds
    // becomes 60000 ms and gives "00:01:00,000", never a 1000 in the last field.
    auto ms = saturate(std::round(seconds * 1000.0));
    if (ms < 0) ms = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3'600'000),
                  static_cast<long long>((ms / 60'000) % 60), static_cast<long long>((ms / 1000) % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

std::string durationText(double seconds) { return durationText(seconds, shared().locale()); }

std::string durationText(double seconds, const std::string& locale) {
    auto n = saturate(std::trunc(seconds));
    if (n < 0) n = 0;

    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(icu::Locale::createCanonical(locale.c_str()), UMEASFMT_WIDTH_NARROW, status);
    std::vector<icu::Measure> parts;
    // Measure adopts the unit pointer, so nothing is freed here.
    auto add = [&](std::int64_t value, icu::MeasureUnit* unit) {
        parts.emplace_back(icu::Formattable(static_cast<int64_t>(value)), unit, status);
    };
    if (n >= 3600) {
        add(n / 3600, icu::MeasureUnit::createHour(status));
        if ((n % 3600) / 60 != 0) add((n % 3600) / 60, icu::MeasureUnit::createMinute(status));
    } else {
        if (n / 60 != 0) add(n / 60, icu::MeasureUnit::createMinute(status));
        // Zero keeps its seconds, so `parts` is never empty: 0 gives one part, while 120 gives
        // minutes alone.
        if (n % 60 != 0 || n == 0) add(n % 60, icu::MeasureUnit::createSecond(status));
    }
    icu::UnicodeString out;
    icu::FieldPosition position;
    if (U_SUCCESS(status))
        format.formatMeasures(parts.data(), static_cast<int32_t>(parts.size()), out, position, status);
    // One status runs through all the ICU calls above, so a failure in any of them ends in this
    // fallback, such as "125s".
    if (U_FAILURE(status) || out.isEmpty()) return std::to_string(n) + "s";
    return toUtf8(out);
}

}  // namespace Formatters

bool isRightToLeft(std::string_view text) {
    // A piece at a time, cut between characters: the first strong letter of a long
    // text (a transcript segment of a megabyte) is near its start.
    for (std::size_t from = 0; from < text.size();) {
        // A piece is about 256 bytes; the end moves on past UTF-8 continuation bytes, so no
        // character is split between two pieces.
        std::size_t to = std::min(text.size(), from + 256);
        while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
        for (char32_t c : Text::decodeUtf8(text.substr(from, to - from))) {
            if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
                return true;
            // Characters in neither set, such as digits, spaces and punctuation, decide nothing
            // and the scan goes on: "12 abc" is settled by the "a".
            if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x00C0 && c <= 0x024F)) return false;
        }
        from = to;
    }
    // Empty text, or text without a deciding character, counts as left to right.
    return false;
}

}  // namespace murmelode
