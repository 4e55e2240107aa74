/*
 * Pins down how a recording becomes JSON text and comes back, and how the date text and the JSON
 * reader and writer beneath it behave at their limits. Two fixtures feed the record tests:
 * sample() is a value for the writing side, and foreignFile is text in a form the writer would not
 * produce, for the reading side. A test edits one of them, sends it through encodeRecording or
 * decodeRecording, and compares values or parsed text. Reading accepts fractions, nulls and free
 * key order, while writing has one fixed form.
 */
#include "Core/Date.h"
#include "Core/JsonCoding.h"
#include "Core/Recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace murmelode {
namespace {

using namespace std::chrono;

// The parts are added as durations to midnight UTC, so the sum is a count of milliseconds. That
// keeps years such as 1 and 9999 in reach, which a 64-bit count of nanoseconds, ending in 2262,
// could not hold.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, milliseconds ms = milliseconds{0}) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + ms;
}

// Both track flags and the four optionals stay unset, so a test that needs one sets it. The start
// has whole seconds, because a fraction is lost on writing and the round trip would no longer
// compare equal.
Recording sample() {
    Recording r;
    r.id = *Uuid::parse("6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8");
    r.title = "Zoom Meeting – Mar 4, 2025";
    r.source = RecordingSource::zoom;
    r.startedAt = utc(2025, 3, 4, 9, 15, 0);
    r.duration = 125.5;
    r.hasVideo = true;
    r.state = ProcessingState::ready;
    r.transcriptState = TranscriptState::done;
    r.folder = "/library/2025-03-04 09-15 Zoom Meeting";
    return r;
}

// What another JSON writer might produce: other spacing and key order, nulls for
// the optionals, a fractional start time and a lower-case identifier.
constexpr const char* foreignFile = R"({"title":"Standup","id":"6f1c2b3a-4d5e-4f60-8172-93a4b5c6d7e8",
    "source" :"systemAudio",   "startedAt":"2025-03-04T09:15:00.750Z","duration":0,
    "hasVideo":false,"hasMicrophoneTrack":true,"hasMeetingTrack":true,"state":"processing",
    "transcriptState":"none","mediaFileName":null,"transcriptEngine":null,"lastError":null,
    "driveSyncedAt":null})";

TEST(RecordingSource, TitlesSymbolsAndRawValues) {
    struct Case {
        RecordingSource source;
        const char* raw;
        const char* title;
        const char* symbol;
    };
    const Case cases[] = {
        {RecordingSource::zoom, "zoom", "Zoom Meeting", "video.fill"},
        {RecordingSource::systemAudio, "systemAudio", "Online Meeting", "macwindow"},
        {RecordingSource::inPerson, "inPerson", "In-Person Meeting", "person.3.fill"},
    };
    // This has to be an ASSERT: the loop below uses this table's positions to index allCases, so a
    // size mismatch must stop the test first. It also makes a new source fail until it has a row.
    ASSERT_EQ(allCases<RecordingSource>().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allCases<RecordingSource>()[i], c.source);
        EXPECT_EQ(rawValue(c.source), c.raw);
        EXPECT_EQ(fromRaw<RecordingSource>(c.raw), c.source);
        EXPECT_EQ(title(c.source), c.title);
        EXPECT_EQ(symbol(c.source), c.symbol);
    }
    EXPECT_EQ(fromRaw<RecordingSource>("Zoom"), std::nullopt);
}

TEST(RecordingStates, RawValuesInOrder) {
    std::vector<std::string_view> processing, transcript;
    for (auto s : allCases<ProcessingState>()) processing.push_back(rawValue(s));
    for (auto s : allCases<TranscriptState>()) transcript.push_back(rawValue(s));
    EXPECT_EQ(processing, (std::vector<std::string_view>{"recording", "processing", "ready", "failed"}));
    EXPECT_EQ(transcript, (std::vector<std::string_view>{"none", "running", "done", "failed"}));
}

TEST(Recording, AudioSourceURLsFollowTheFlags) {
    auto r = sample();
    // sample() has neither track, so the list starts empty. The paths come from the flags and the
    // folder alone; this test creates nothing under /library.
    EXPECT_TRUE(r.audioSourceURLs().empty());
    r.hasMicrophoneTrack = true;
    EXPECT_EQ(r.audioSourceURLs(), (std::vector<std::filesystem::path>{r.folder / "Source/microphone.m4a"}));
    r.hasMeetingTrack = true;
    EXPECT_EQ(r.audioSourceURLs(), (std::vector<std::filesystem::path>{r.folder / "Source/meeting-audio.m4a",
                                                                       r.folder / "Source/microphone.m4a"}));
}

TEST(Recording, EqualityAndHashTakeTheFolder) {
    auto a = sample(), b = sample();
    EXPECT_EQ(a, b);
    // Equal values must hash alike for the unordered_set below to work. The later inequality of
    // hashes shows that the folder goes into the hash as well.
    EXPECT_EQ(std::hash<Recording>{}(a), std::hash<Recording>{}(b));
    b.folder = "/elsewhere";
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Recording>{}(a), std::hash<Recording>{}(b));
    b = a;
    b.lastError = "";
    EXPECT_NE(a, b);  // an empty error is not no error
    std::unordered_set<Recording> set{a, b};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RecordingCoding, WritesSortedKeysAndLeavesOutEmptyOptionals) {
    auto text = encodeRecording(sample());
    // The whole text is compared, so indentation, key order and number form are all fixed. The en
    // dash is written as itself, not as an escape, and neither the folder nor an unset optional
    // leaves a key.
    EXPECT_EQ(text,
              "{\n"
              "  \"duration\": 125.5,\n"
              "  \"hasMeetingTrack\": false,\n"
              "  \"hasMicrophoneTrack\": false,\n"
              "  \"hasVideo\": true,\n"
              "  \"id\": \"6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8\",\n"
              "  \"source\": \"zoom\",\n"
              "  \"startedAt\": \"2025-03-04T09:15:00Z\",\n"
              "  \"state\": \"ready\",\n"
              "  \"title\": \"Zoom Meeting – Mar 4, 2025\",\n"
              "  \"transcriptState\": \"done\"\n"
              "}");
    auto back = decodeRecording(text);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->mediaFileName);
    EXPECT_FALSE(back->transcriptEngine);
    EXPECT_FALSE(back->lastError);
    EXPECT_FALSE(back->driveSyncedAt);
}

TEST(RecordingCoding, RoundTripsEveryField) {
    auto r = sample();
    r.mediaFileName = "2025-03-04 09-15 Zoom Meeting.mp4";
    r.transcriptEngine = "Deepgram";
    // An empty string must come back as a present, empty value; skipping it like an unset optional
    // would turn it into no error.
    r.lastError = "";
    r.driveSyncedAt = utc(2025, 3, 5, 23, 59, 59);
    r.hasMeetingTrack = r.hasMicrophoneTrack = true;
    auto json = Json::parse(encodeRecording(r));
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["driveSyncedAt"], "2025-03-05T23:59:59Z");
    auto back = decodeRecording(encodeRecording(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->folder, "/");  // never persisted
    back->folder = r.folder;
    EXPECT_EQ(*back, r);
}

// The .750 is cut, not rounded: rounding would write 09:15:01. The 1969 instant lies 500 ms before
// the epoch, and cutting it toward zero would give 1970-01-01T00:00:00Z; rounding down keeps it at
// 23:59:59.
TEST(RecordingCoding, StartTimeLosesItsFraction) {
    auto r = sample();
    r.startedAt = utc(2025, 3, 4, 9, 15, 0, milliseconds{750});
    auto back = decodeRecording(encodeRecording(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->startedAt, utc(2025, 3, 4, 9, 15, 0));
    // Before 1970 the fraction is still dropped toward the past.
    EXPECT_EQ(iso8601String(utc(1969, 12, 31, 23, 59, 59, milliseconds{500})), "1969-12-31T23:59:59Z");
}

TEST(RecordingCoding, ReadsAFileFromAnotherWriter) {
    auto r = decodeRecording(foreignFile);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, *Uuid::parse("6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8"));
    EXPECT_EQ(r->title, "Standup");
    EXPECT_EQ(r->source, RecordingSource::systemAudio);
    EXPECT_EQ(r->startedAt, utc(2025, 3, 4, 9, 15, 0, milliseconds{750}));
    EXPECT_EQ(r->duration, 0.0);
    EXPECT_FALSE(r->hasVideo);
    EXPECT_TRUE(r->hasMicrophoneTrack);
    EXPECT_TRUE(r->hasMeetingTrack);
    EXPECT_EQ(r->state, ProcessingState::processing);
    EXPECT_EQ(r->transcriptState, TranscriptState::none);
    EXPECT_FALSE(r->mediaFileName);
    EXPECT_FALSE(r->driveSyncedAt);

    // Written again: nulls left out, identifier upper-case, whole seconds.
    auto json = Json::parse(encodeRecording(*r));
    EXPECT_EQ(json.size(), 10u);
    EXPECT_FALSE(json.contains("mediaFileName"));
    EXPECT_EQ(json["id"], "6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8");
    EXPECT_EQ(json["startedAt"], "2025-03-04T09:15:00Z");
}

TEST(RecordingCoding, UnknownKeysAreIgnoredAndDropped) {
    auto json = Json::parse(foreignFile);
    json["futureField"] = {{"nested", true}};
    auto r = decodeRecording(json.dump());
    ASSERT_TRUE(r);
    EXPECT_FALSE(Json::parse(encodeRecording(*r)).contains("futureField"));
}

// Each edit of the other writer's file must make it unreadable.
TEST(RecordingCoding, StrictReading) {
    struct Case {
        const char* what;
        const char* key;
        Json value;  // discarded value = remove the key
    };
    // A discarded value is a marker apart from JSON null, which the table also needs as a real
    // value: "null title" stores null under the key, while "missing title" erases the key. A
    // required field must refuse both.
    const Json removed = Json(Json::value_t::discarded);
    const Case cases[] = {
        {"capitalised source", "source", "Zoom"},
        {"unknown source", "source", "teams"},
        {"unknown state", "state", "Ready"},
        {"unknown transcript state", "transcriptState", "pending"},
        {"missing hasVideo", "hasVideo", removed},
        {"missing id", "id", removed},
        {"missing title", "title", removed},
        {"missing duration", "duration", removed},
        {"missing startedAt", "startedAt", removed},
        {"missing state", "state", removed},
        {"null title", "title", nullptr},
        {"null hasVideo", "hasVideo", nullptr},
        {"number as boolean", "hasVideo", 0},
        {"string as boolean", "hasMeetingTrack", "true"},
        {"string as number", "duration", "12"},
        {"boolean as number", "duration", true},
        {"number as title", "title", 5},
        {"array as media file", "mediaFileName", Json::array()},
        {"number as engine", "transcriptEngine", 1},
        {"malformed id", "id", "6f1c2b3a4d5e4f60817293a4b5c6d7e8"},
        {"id with braces", "id", "{6f1c2b3a-4d5e-4f60-8172-93a4b5c6d7e}"},
        {"date without zone", "startedAt", "2025-03-04T09:15:00"},
        {"date with space", "startedAt", "2025-03-04 09:15:00Z"},
        {"date only", "startedAt", "2025-03-04"},
        {"impossible day", "startedAt", "2025-02-30T09:15:00Z"},
        {"hour 24", "startedAt", "2025-03-04T24:00:00Z"},
        {"epoch number as date", "startedAt", 1741079700},
        {"bad optional date", "driveSyncedAt", "yesterday"},
    };
    for (const auto& c : cases) {
        // The text is parsed afresh for each case. Otherwise one bad field would stay in, and each
        // later case would pass for the wrong reason.
        auto json = Json::parse(foreignFile);
        if (c.value.is_discarded())
            json.erase(c.key);
        else
            json[c.key] = c.value;
        EXPECT_FALSE(decodeRecording(json.dump())) << c.what;
    }
}

TEST(RecordingCoding, RejectsWhatIsNotOneObject) {
    for (const char* text : {"", "[]", "null", "\"recording\"", "{\"a\":1", "{} {}", "{} // note"}) {
        EXPECT_FALSE(decodeRecording(text)) << text;
    }
    // A bare {} lacks the required keys and is refused whatever follows it, so the rule on
    // trailing text is tried on a complete record: a stray x spoils it, white space does not.
    std::string file = foreignFile;
    EXPECT_FALSE(decodeRecording(file + " x"));
    EXPECT_TRUE(decodeRecording(file + " \n"));
}

TEST(RecordingCoding, NumbersInEveryLiteralForm) {
    struct Case {
        const char* literal;
        double value;
    };
    // 18446744073709551615 is the largest unsigned 64-bit integer. A double cannot hold it
    // exactly, but the expected literal rounds the same way, to 2 to the power of 64.
    const Case cases[] = {{"0", 0},         {"-0", 0},     {"12", 12},
                          {"12.25", 12.25}, {"1e3", 1000}, {"18446744073709551615", 18446744073709551615.0}};
    for (const auto& c : cases) {
        // The literal is spliced into the text because a number stored through Json would be
        // printed again in another form, losing spellings such as 1e3. The 12 characters replaced
        // are "duration":0 with its quotes, so the comma after them stays.
        auto json = std::string(foreignFile);
        auto at = json.find("\"duration\":0");
        json.replace(at, 12, std::string("\"duration\":") + c.literal);
        auto r = decodeRecording(json);
        ASSERT_TRUE(r) << c.literal;
        EXPECT_EQ(r->duration, c.value) << c.literal;
    }
    // A literal too large for a double is not a number we can keep.
    auto json = std::string(foreignFile);
    // The largest double is about 1.8e308. Refusing the record avoids an infinite duration, which
    // the writer would later throw on.
    json.replace(json.find("\"duration\":0"), 12, "\"duration\":1e400");
    EXPECT_FALSE(decodeRecording(json));
}

TEST(RecordingCoding, NonFiniteDurationIsAnEncodingFailure) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        auto r = sample();
        r.duration = d;
        EXPECT_THROW(encodeRecording(r), JsonEncodingError) << d;
    }
}

TEST(RecordingCoding, InvalidUtf8IsReplacedOnWrite) {
    auto r = sample();
    // 0xC3 opens a two-byte sequence but a space follows, so that one byte becomes U+FFFD and the
    // space survives. 0xFF and 0xFE never occur in UTF-8, and each gets a replacement of its own.
    r.title = "Caf\xC3 Meeting";
    r.lastError = std::string("bad \xFF\xFE bytes");
    auto text = encodeRecording(r);
    auto back = decodeRecording(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title, "Caf\xEF\xBF\xBD Meeting");
    EXPECT_EQ(back->lastError, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
    EXPECT_EQ(Json::parse(text)["title"], "Caf\xEF\xBF\xBD Meeting");
}

TEST(Iso8601, ReadsOffsetsAndFractions) {
    struct Case {
        const char* text;
        Date expected;
    };
    // The offset is subtracted to reach UTC: 10:15 at +01:00 and 04:45 at -04:30 are both 09:15.
    // The 13-digit fraction gives the same instant as its first nine digits. Second 60 carries
    // into the next minute, here into 2017.
    const Case cases[] = {
        {"2025-03-04T09:15:00Z", utc(2025, 3, 4, 9, 15, 0)},
        {"2025-03-04t09:15:00z", utc(2025, 3, 4, 9, 15, 0)},
        {"2025-03-04T10:15:00+01:00", utc(2025, 3, 4, 9, 15, 0)},
        {"2025-03-04T04:45:00-04:30", utc(2025, 3, 4, 9, 15, 0)},
        {"2025-03-04T09:15:00.5Z", utc(2025, 3, 4, 9, 15, 0, milliseconds{500})},
        {"2025-03-04T09:15:00.123456789Z", utc(2025, 3, 4, 9, 15, 0) + nanoseconds{123456789}},
        {"2025-03-04T09:15:00.1234567891234Z", utc(2025, 3, 4, 9, 15, 0) + nanoseconds{123456789}},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2016-12-31T23:59:60Z", utc(2017, 1, 1, 0, 0, 0)},
        {"1970-01-01T00:00:00Z", Date{}},
    };
    for (const auto& c : cases) {
        auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    // Each text breaks the form in one place: a point needs digits after it, an offset needs
    // hours, a colon and minutes below 24:00, seconds are required, and nothing may stand before
    // or after the date.
    for (const char* bad :
         {"2025-03-04T09:15:00.Z", "2025-03-04T09:15:00+0100", "2025-03-04T09:15:00+01", "2025-03-04T09:15Z",
          "2025-13-04T09:15:00Z", "2023-02-29T00:00:00Z", "2025-03-04T09:60:00Z", "2025-03-04T09:15:00+24:00",
          "+2025-03-04T09:15:00Z", "2025-03-04T09:15:00Z ", " 2025-03-04T09:15:00Z", ""}) {
        EXPECT_FALSE(parseIso8601(bad)) << bad;
    }
}

TEST(Iso8601, EveryFourDigitYearReadsAndWritesBackAsTheSameInstant) {
    struct Case {
        const char* text;
        Date expected;
        const char* written;
    };
    // 1677-09-21T00:12:43Z and 2262-04-11T23:47:17Z lie just outside a signed 64-bit nanosecond
    // count, so a conversion through one would wrap. The 1600 case keeps its half second in the
    // instant but not in the written text.
    const Case cases[] = {
        {"0000-01-01T00:00:00Z", utc(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00Z"},
        {"1600-06-01T12:00:00.5+01:00", utc(1600, 6, 1, 11, 0, 0, milliseconds{500}), "1600-06-01T11:00:00Z"},
        {"1677-09-21T00:12:43Z", utc(1677, 9, 21, 0, 12, 43), "1677-09-21T00:12:43Z"},  // past a nanosecond count
        {"2262-04-11T23:47:17Z", utc(2262, 4, 11, 23, 47, 17), "2262-04-11T23:47:17Z"},
        {"2300-01-01T00:00:00Z", utc(2300, 1, 1, 0, 0, 0), "2300-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59.999999999Z", utc(9999, 12, 31, 23, 59, 59) + microseconds{999999},
         "9999-12-31T23:59:59Z"},
        {"0000-02-29T12:00:00Z", utc(0, 2, 29, 12, 0, 0), "0000-02-29T12:00:00Z"},  // year 0 is a leap year
    };
    for (const auto& c : cases) {
        auto parsed = parseIso8601(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_EQ(iso8601String(*parsed), c.written) << c.text;
        EXPECT_EQ(parseIso8601(iso8601String(*parsed)), floor<seconds>(*parsed)) << c.text;
    }
    // The ends of the text form are what a Date gives back at its ends.
    EXPECT_EQ(iso8601String(earliestDate()), "0000-01-01T00:00:00Z");
    EXPECT_EQ(iso8601String(latestDate()), "9999-12-31T23:59:59Z");
    // An offset may carry an instant just past an end; it is still held, and written
    // as the nearer end so the file stays readable.
    auto beyond = parseIso8601("9999-12-31T23:59:59-01:00");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(*beyond, utc(9999, 12, 31, 23, 59, 59) + hours{1});
    EXPECT_EQ(iso8601String(*beyond), "9999-12-31T23:59:59Z");
    auto before = parseIso8601("0000-01-01T00:00:00+01:00");
    ASSERT_TRUE(before);
    EXPECT_EQ(iso8601String(*before), "0000-01-01T00:00:00Z");
    // Arithmetic far past the text form does not wrap.
    EXPECT_EQ(iso8601String(latestDate() + hours{24 * 365 * 100}), "9999-12-31T23:59:59Z");
}

TEST(Iso8601, TheSystemClocksTimePointsConvertCutToTheMicrosecond) {
    // The last three digits fall away: 750,123,999 ns become 750,123 microseconds, where rounding
    // would give 750,124.
    const auto clock = std::chrono::system_clock::time_point{seconds{1741079700} + nanoseconds{750'123'999}};
    const Date date = clock;
    EXPECT_EQ(date.time_since_epoch(), microseconds{1741079700'750'123});
    // One nanosecond before the epoch becomes one microsecond before it; plain integer division
    // would give 0.
    const Date before = std::chrono::system_clock::time_point{nanoseconds{-1}};  // toward the past
    EXPECT_EQ(before.time_since_epoch(), microseconds{-1});
    EXPECT_EQ(iso8601String(date), "2025-03-04T09:15:00Z");
    const Date now = dateNow();
    EXPECT_LE(now, Date{std::chrono::system_clock::now()});
}

TEST(RecordingCoding, FarAwayDatesKeepTheRecordReadableAndUnchanged) {
    auto json = std::string(foreignFile);
    // The 20 characters replaced are "driveSyncedAt":null, so the closing brace is kept. A date
    // that wrapped here would silently change the record the next time it is saved.
    json.replace(json.find("\"driveSyncedAt\":null"), 20, "\"driveSyncedAt\":\"0001-01-01T00:00:00Z\"");
    auto r = decodeRecording(json);
    ASSERT_TRUE(r) << json;
    EXPECT_EQ(r->driveSyncedAt, utc(1, 1, 1, 0, 0, 0));
    const std::string written = encodeRecording(*r);
    EXPECT_NE(written.find("\"driveSyncedAt\": \"0001-01-01T00:00:00Z\""), std::string::npos) << written;
    auto again = decodeRecording(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->driveSyncedAt, utc(1, 1, 1, 0, 0, 0));
}

TEST(JsonCoding, ReaderRefusesTreesNestedTooDeep) {
    auto nested = [](int levels, char open, char close) {
        return std::string(static_cast<std::size_t>(levels), open) +
               std::string(static_cast<std::size_t>(levels), close);
    };
    struct Case {
        std::string text;
        bool readable;
    };
    // Objects count as levels too: an object around maxNesting - 1 arrays just fits, and one array
    // more does not. A reader that recursed without a limit could run out of stack on the
    // 100000-level text.
    const Case cases[] = {
        {nested(JsonCoding::maxNesting, '[', ']'), true},
        {nested(JsonCoding::maxNesting + 1, '[', ']'), false},
        {"{\"a\":" + nested(JsonCoding::maxNesting - 1, '[', ']') + "}", true},
        {"{\"a\":" + nested(JsonCoding::maxNesting, '[', ']') + "}", false},
        {nested(100000, '[', ']'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonCoding::read(c.text).has_value(), c.readable) << c.text.size();

    // A record with a deep unknown key is unreadable rather than a crash.
    auto json = std::string(foreignFile);
    // lastError is optional, so the record stays complete without it, and the depth of the unknown
    // value is the only reason to refuse it.
    json.replace(json.find("\"lastError\":null"), 16, "\"extra\":" + nested(100000, '[', ']'));
    EXPECT_FALSE(decodeRecording(json));
}

TEST(JsonCoding, WriterRefusesNonFiniteAnywhere) {
    // The NaN sits in an object inside an array inside an object, so the writer has to search the
    // whole tree and not just the top level.
    Json nested = {{"a", Json::array({1, 2, Json::object({{"b", std::nan("")}})})}};
    EXPECT_THROW(JsonCoding::write(nested), JsonEncodingError);
    EXPECT_EQ(JsonCoding::write(Json::object()), "{}");
    EXPECT_EQ(JsonCoding::write(Json{{"b", 1}, {"a", Json::array()}}), "{\n  \"a\": [],\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace murmelode
