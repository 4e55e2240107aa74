/*
 * Checks how durations and dates become text, mostly with tables of input and expected output.
 * Durations come in as seconds in a double, so the tables include negative, NaN and infinite
 * values, which must still give a readable text. Date formatters take locale, time zone and clock
 * from a FormatterEnvironment; fixed() stops that clock so that words like "Today" can be
 * foreseen, while the comparison with ICU needs the real one. The last two tests change state
 * shared by the whole process, the formatters' environment and the locale variables, and set it
 * back at their end.
 */
#include "Core/Formatters.h"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace murmelode {
namespace {

using namespace std::chrono;

// Builds a moment from calendar fields read as UTC, whatever zone the machine is in. For example
// utc(2025, 3, 4, 14, 5) is 9:05 in New York and 15:05 in Berlin on that day.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");
constexpr const char* nnbsp = "\u202F";  // ICU puts it between the time and AM/PM

struct TimeCase {
    double seconds;
    const char* text;
};

TEST(Formatters, Timestamp) {
    // Fractions are cut, not rounded, so 59.99 stays at 59 seconds. Minutes have two digits, and
    // hours appear from 3600 on without padding: 3725 is 3600 + 2 * 60 + 5, so "1:02:05". Negative
    // values and NaN give zero. Values too large are held at the largest signed 64-bit count of
    // seconds, which is the long hour figure at the end.
    const TimeCase cases[] = {
        {0, "00:00"},
        {5.9, "00:05"},
        {59.99, "00:59"},
        {60, "01:00"},
        {3599.5, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36000, "10:00:00"},
        {43200, "12:00:00"},
        {360000, "100:00:00"},
        {-3, "00:00"},
        {-0.5, "00:00"},
        {nan, "00:00"},
        {-inf, "00:00"},
        {inf, "2562047788015215:30:07"},
        {1e300, "2562047788015215:30:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(Formatters::timestamp(c.seconds), c.text) << c.seconds;
}

TEST(Formatters, Clock) {
    // Differs from timestamp() below ten minutes, where the minutes are not padded: 5.7 gives
    // "0:05" and not "00:05". A small negative such as -0.4 must not leave a minus sign behind.
    const TimeCase cases[] = {
        {0, "0:00"},       {5.7, "0:05"},
        {9.99, "0:09"},    {599, "9:59"},
        {600, "10:00"},    {3599.9, "59:59"},
        {3600, "1:00:00"}, {3661, "1:01:01"},
        {-0.4, "0:00"},    {-0.9, "0:00"},
        {-61, "0:00"},     {nan, "0:00"},
        {-inf, "0:00"},    {inf, "2562047788015215:30:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(Formatters::clock(c.seconds), c.text) << c.seconds;
}

TEST(Formatters, SrtTime) {
    // Rounds to the nearest millisecond, where the other formats cut. This has to happen before
    // the split into units: 59.9996 becomes 60000 ms and so carries into the minute. Infinity is
    // held at the largest signed 64-bit count of milliseconds, hence fewer hour digits than in the
    // tables above.
    const TimeCase cases[] = {
        {0, "00:00:00,000"},       {1.5, "00:00:01,500"},
        {1.0625, "00:00:01,063"},  // a half millisecond goes away from zero
        {3725.25, "01:02:05,250"}, {59.9996, "00:01:00,000"},
        {360000, "100:00:00,000"}, {-1, "00:00:00,000"},
        {-0.0004, "00:00:00,000"}, {nan, "00:00:00,000"},
        {-inf, "00:00:00,000"},    {inf, "2562047788015:12:55,807"},
    };
    for (const auto& c : cases) EXPECT_EQ(Formatters::srtTime(c.seconds), c.text) << c.seconds;
}

TEST(Formatters, DurationText) {
    // Shows hours and minutes, or minutes and seconds, and leaves out parts that are zero. From an
    // hour on the seconds are dropped, so 3659 is just "1h". Hours do not turn into days: 90061 is
    // 25 hours, 1 minute and 1 second, shown as "25h 1m".
    const TimeCase english[] = {
        {0, "0s"},
        {0.9, "0s"},
        {5, "5s"},
        {59.9, "59s"},
        {60, "1m"},
        {120, "2m"},
        {125, "2m 5s"},
        {125.9, "2m 5s"},
        {3599.9, "59m 59s"},
        {3600, "1h"},
        {3659, "1h"},
        {3725, "1h 2m"},
        {7260, "2h 1m"},
        {90061, "25h 1m"},
        {-5, "0s"},
        {nan, "0s"},
        {inf, "2,562,047,788,015,215h 30m"},
    };
    for (const auto& c : english) EXPECT_EQ(Formatters::durationText(c.seconds, "en_US"), c.text) << c.seconds;
    // The locale's own abbreviations.
    EXPECT_EQ(Formatters::durationText(3725, "de_DE"), "1 Std., 2 Min.");
    EXPECT_EQ(Formatters::durationText(125, "fr_FR"), "2min 5s");
}

TEST(IsRightToLeft, FirstDecidingCharacter) {
    struct Case {
        const char* text;
        bool rtl;
    };
    // The first character that decides wins: a Latin letter means false, a Hebrew or Arabic one
    // true. Digits, punctuation and letters of other scripts are passed over, and a text that ends
    // undecided is false, which is why "Привет" alone gives false but "Привет שלום" gives true.
    const Case cases[] = {
        {"שלום, מה שלומך?", true},
        {"  123 - שלום", true},
        {"Hello שלום", false},
        {"שלום Hello", true},
        {"مرحبا بكم", true},
        {"Привет", false},
        {"Привет שלום", true},  // Cyrillic is passed over
        {"Ωμέγα", false},
        {"", false},
        {"123 !?", false},
        {"été", false},
        {"×שלום", false},        // U+00D7 counts like a letter
        {"ﬠ", true},             // U+FB20, a Hebrew presentation form
        {"ﻼ", true},             // U+FEFC, an Arabic presentation form
        {"\xFF\xFEשלום", true},  // broken bytes are passed over
        {"ɏ", false},            // U+024F, the last Latin letter of the range
        {"ɐשלום", true},         // U+0250 is past it
    };
    for (const auto& c : cases) EXPECT_EQ(isRightToLeft(c.text), c.rtl) << c.text;

    // Long texts are read a piece at a time: a letter cut by a piece's end still counts.
    for (std::size_t lead = 250; lead < 262; ++lead) {
        SCOPED_TRACE(lead);
        EXPECT_TRUE(isRightToLeft(std::string(lead, '7') + "שלום"));
        EXPECT_FALSE(isRightToLeft(std::string(lead, '7') + "Hello שלום"));
        std::string cyrillic;
        for (std::size_t i = 0; i < lead; ++i) cyrillic += "ж";
        // "ж" takes two bytes, so the letters alone would always fill an even number of them. The
        // extra "-" for odd lengths shifts the text by one byte, so that odd positions are reached
        // too.
        EXPECT_TRUE(isRightToLeft(std::string(lead % 2, '-') + cyrillic + "مرحبا"));
    }
}

// The clock keeps its own copy of now and gives the same moment at every call.
FormatterEnvironment fixed(const char* locale, const char* zone, Date now) {
    return FormatterEnvironment{locale, zone, [now] { return now; }};
}

TEST(DateFormatters, FolderDateIgnoresLocaleAndCalendar) {
    struct Case {
        const char* locale;
        const char* zone;
        Date date;
    };
    // Each row is the moment at which it is 09:05 on 4 March in its zone, so one expected text
    // fits them all. On Kiritimati, 14 hours ahead, that is 19:05 UTC on the day before. The
    // calendars named in some locales would count other years, and must not show up in a folder
    // name.
    const Case cases[] = {
        {"en_US", "America/New_York", utc(2025, 3, 4, 14, 5)},
        {"de_DE", "Europe/Berlin", utc(2025, 3, 4, 8, 5)},
        {"ar_EG", "Africa/Cairo", utc(2025, 3, 4, 7, 5)},
        {"th_TH@calendar=buddhist", "Asia/Bangkok", utc(2025, 3, 4, 2, 5)},
        {"ja_JP@calendar=japanese", "Asia/Tokyo", utc(2025, 3, 4, 0, 5)},
        {"he_IL@calendar=hebrew", "Asia/Jerusalem", utc(2025, 3, 4, 7, 5)},
        {"en_US", "Pacific/Kiritimati", utc(2025, 3, 3, 19, 5)},  // a day ahead of UTC
    };
    for (const auto& c : cases) {
        DateFormatter f(DateFormatter::Style::folderDate, fixed(c.locale, c.zone, c.date));
        EXPECT_EQ(f.string(c.date), "2025-03-04 09-05") << c.locale;
    }
    DateFormatter f(DateFormatter::Style::folderDate, fixed("en_US", "UTC", Date{}));
    // One millisecond before 22:00 still reads 21-59: the time is cut to the minute, never rounded
    // up.
    EXPECT_EQ(f.string(utc(2025, 3, 4, 21, 59, 59) + milliseconds{999}), "2025-03-04 21-59");
}

// Stored dates far from today are shown as the dates they are (a nanosecond
// clock once showed 9999-12-31 as a day of 2262).
TEST(DateFormatters, DatesOfFarYearsShowAsStored) {
    struct Case {
        Date date;
        const char* folder;
        const char* shortText;
    };
    const Case cases[] = {
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31 23-59", "Dec 31, 9999, 11:59"},
        {utc(1600, 6, 1, 11, 0, 0), "1600-06-01 11-00", "Jun 1, 1600, 11:00"},
    };
    for (const Case& c : cases) {
        const auto environment = fixed("en_US", "UTC", utc(2025, 3, 4, 14, 5));
        EXPECT_EQ(DateFormatter(DateFormatter::Style::folderDate, environment).string(c.date), c.folder);
        const std::string shown = DateFormatter(DateFormatter::Style::shortDate, environment).string(c.date);
        // Only the beginning is compared, up to the minutes, which leaves out the AM/PM mark and
        // the space before it.
        EXPECT_EQ(shown.rfind(c.shortText, 0), 0u) << shown;
    }
}

TEST(DateFormatters, LongDateInLocaleAndZone) {
    auto date = utc(2025, 3, 4, 14, 5);
    // The date is also the environment's current time, yet the long form spells it out and does
    // not say "Today".
    DateFormatter english(DateFormatter::Style::longDate, fixed("en_US", "America/New_York", date));
    EXPECT_EQ(english.string(date), std::string("Tuesday, March 4, 2025 at 9:05") + nnbsp + "AM");
    DateFormatter german(DateFormatter::Style::longDate, fixed("de_DE", "Europe/Berlin", date));
    EXPECT_EQ(german.string(date), "Dienstag, 4. März 2025 um 15:05");
}

TEST(DateFormatters, ShortDateNamesTheDaysAroundToday) {
    auto now = utc(2025, 3, 4, 18, 0);  // 13:00 in New York
    DateFormatter english(DateFormatter::Style::shortDate, fixed("en_US", "America/New_York", now));
    // The dates below are at 14:05 UTC, which is 9:05 in New York on each of these days.
    auto at905 = std::string(", 9:05") + nnbsp + "AM";
    EXPECT_EQ(english.string(utc(2025, 3, 4, 14, 5)), "Today" + at905);
    EXPECT_EQ(english.string(utc(2025, 3, 3, 14, 5)), "Yesterday" + at905);
    EXPECT_EQ(english.string(utc(2025, 3, 5, 14, 5)), "Tomorrow" + at905);
    // English has no word for two days away.
    EXPECT_EQ(english.string(utc(2025, 3, 2, 14, 5)), "Mar 2, 2025" + at905);
    EXPECT_EQ(english.string(utc(2024, 3, 4, 14, 5)), "Mar 4, 2024" + at905);

    // German has one.
    DateFormatter german(DateFormatter::Style::shortDate, fixed("de_DE", "Europe/Berlin", now));
    // In Berlin it is 19:00 on 4 March, so 2 March is two days back. The date further down is
    // twelve days back, has no word and falls to the numeric form.
    EXPECT_EQ(german.string(utc(2025, 3, 2, 8, 5)), "Vorgestern, 09:05");
    EXPECT_EQ(german.string(utc(2025, 2, 20, 8, 5)), "20.02.2025, 09:05");
}

TEST(DateFormatters, ShortDateCountsDaysInTheTimeZone) {
    // 00:30 on 4 March in Berlin is still 3 March in UTC.
    auto now = utc(2025, 3, 3, 23, 30);
    auto lateLastNight = utc(2025, 3, 3, 22, 59);  // 23:59 on 3 March in Berlin
    // Same moment and same clock, but two zones. In Berlin midnight lies between the two times, so
    // 31 minutes ago is already yesterday; in UTC both fall on 3 March.
    DateFormatter berlin(DateFormatter::Style::shortDate, fixed("en_GB", "Europe/Berlin", now));
    DateFormatter london(DateFormatter::Style::shortDate, fixed("en_GB", "UTC", now));
    EXPECT_EQ(berlin.string(lateLastNight), "Yesterday, 23:59");
    EXPECT_EQ(london.string(lateLastNight), "Today, 22:59");
}

TEST(DateFormatters, ShortDateAgreesWithIcuRelativeFormat) {
    // With the real clock our day names must read as ICU's own relative format.
    for (const char* locale : {"en_US", "de_DE", "fr_FR", "he_IL", "ja_JP"}) {
        auto now = system_clock::now();
        // Uses the running clock because ICU's relative format reads the system time itself. With
        // a fixed clock the two sides would count from different days.
        FormatterEnvironment environment{locale, "UTC", [] { return system_clock::now(); }};
        DateFormatter ours(DateFormatter::Style::shortDate, environment);
        // The caller owns the format that the factory returns, hence the unique_ptr.
        std::unique_ptr<icu::DateFormat> icuFormat(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kMediumRelative, icu::DateFormat::kShort, icu::Locale(locale)));
        // The format takes ownership of the zone, so it must not be deleted here.
        icuFormat->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        // ICU functions do nothing when handed a status that already holds an error, so it has to
        // start as success.
        UErrorCode status = U_ZERO_ERROR;
        // Asks for the form used at the start of a sentence. Without it ICU may give a day name in
        // lower case, and the comparison would fail on the first letter alone.
        icuFormat->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
        // Reaches past two days on both sides, so it covers languages with a word for the day
        // before yesterday as well as the change to plain dates.
        for (int days : {-3, -2, -1, 0, 1, 2, 3}) {
            auto date = now + hours{24 * days};
            icu::UnicodeString expected;
            // UDate is a floating-point count of milliseconds since 1970. format() appends to the
            // string it is given, so expected is a new one in each round.
            icuFormat->format(static_cast<UDate>(duration_cast<milliseconds>(date.time_since_epoch()).count()),
                              expected);
            std::string text;
            expected.toUTF8String(text);
            auto mine = ours.string(date);
            // Both count from the real clock: a day boundary passing in between proves nothing.
            if (floor<std::chrono::days>(system_clock::now()) != floor<std::chrono::days>(now))
                GTEST_SKIP() << "the day changed while comparing";
            EXPECT_EQ(mine, text) << locale << " " << days;
        }
    }
}

TEST(DateFormatters, SharedFormattersFollowTheEnvironment) {
    auto now = utc(2025, 3, 4, 18, 0);
    // The static functions take no environment, so they must pick up this one, and the German one
    // set further down. A formatter kept from the first would still show New York time.
    Formatters::setEnvironment(fixed("en_US", "America/New_York", now));
    EXPECT_EQ(Formatters::folderDate(utc(2025, 3, 4, 14, 5)), "2025-03-04 09-05");
    EXPECT_EQ(Formatters::shortDate(utc(2025, 3, 4, 14, 5)), std::string("Today, 9:05") + nnbsp + "AM");
    EXPECT_EQ(Formatters::durationText(125), "2m 5s");
    Formatters::setEnvironment(fixed("de_DE", "Europe/Berlin", now));
    EXPECT_EQ(Formatters::folderDate(utc(2025, 3, 4, 14, 5)), "2025-03-04 15-05");
    EXPECT_EQ(Formatters::durationText(125), "2 Min., 5 Sek.");
    // Ends the fixed environment, so that later tests in the same process do not run with a
    // stopped clock. The checks above are EXPECTs, which carry on after a failure, so this line is
    // still reached.
    Formatters::setEnvironment(std::nullopt);
}

TEST(FormatterEnvironment, UserLocaleFromTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        const char* locale;
    };
    // LC_ALL comes before LC_TIME and LC_TIME before LANG, and an empty value counts as not set.
    // The encoding after "." and the variant after "@" are dropped, so "de_DE.UTF-8" gives
    // "de_DE". "C", "POSIX" or nothing at all give en_US_POSIX, and a "C" in LC_ALL wins over a
    // real locale in LANG.
    const Case cases[] = {
        {"", "", "de_DE.UTF-8", "de_DE"},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR"},
        {"he_IL.utf8", "fr_FR.UTF-8", "de_DE.UTF-8", "he_IL"},
        {"", "", "ca_ES@valencia", "ca_ES"},
        {"C", "", "de_DE.UTF-8", "en_US_POSIX"},
        {"", "", "POSIX", "en_US_POSIX"},
        {"", "", "", "en_US_POSIX"},
    };
    struct Saved {
        const char* name;
        // Empty when the variable was not set, which is not the same as being set to an empty
        // text.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(name);
        // Copies the text, because the pointer from getenv() may no longer be good after the
        // setenv() calls below.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    for (const auto& c : cases) {
        setenv("LC_ALL", c.lcAll, 1);
        setenv("LC_TIME", c.lcTime, 1);
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(FormatterEnvironment::user().locale, c.locale) << c.lcAll << "/" << c.lcTime << "/" << c.lang;
    }
    // Puts the three variables back for the tests that follow. One that was not set before is
    // removed again instead of being left empty.
    for (const auto& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
}

}  // namespace
}  // namespace murmelode
