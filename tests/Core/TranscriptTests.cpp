/*
 * Checks how a transcript is turned into plain text, Markdown, SRT and JSON, and how JSON is read
 * back. Small builder functions make segments and transcripts with known times, and the tests
 * compare whole output strings, so spacing and line ends count too. Renderings with dates depend
 * on a global formatter environment, which a fixture sets before and clears after each of its
 * tests. The decoding tests start from one valid document and change a single thing at a time.
 * Throughout, a missing speaker and an empty speaker label are different cases.
 */
#include "Core/Formatters.h"
#include "Core/JsonCoding.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"

#include <gtest/gtest.h>

#include <cmath>

namespace murmelode {
namespace {

using namespace std::chrono;

// Builds a time point from calendar parts without any time zone, so the results do not depend on
// the machine's settings.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The id is left as the constructor made it; a test that compares ids in output has to set them
// itself.
TranscriptSegment segment(double start, double end, std::optional<std::string> speaker, std::string text) {
    TranscriptSegment s;
    s.start = start;
    s.end = end;
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    return s;
}

// Engine and creation time are constants that the expected strings below repeat; model and
// language stay unset until a test sets them.
Transcript transcript(std::vector<TranscriptSegment> segments) {
    Transcript t;
    t.engine = "Deepgram";
    t.createdAt = utc(2025, 3, 4, 10, 0);
    t.segments = std::move(segments);
    return t;
}

// Renderings that show dates and durations use a fixed locale and zone.
class TranscriptRendering : public ::testing::Test {
protected:
    void SetUp() override {
        auto now = utc(2025, 3, 10, 12, 0);
        // The environment is static state shared by the whole process. Locale, zone and current
        // time are pinned here because the expected Markdown spells out the weekday and a 12-hour
        // clock time.
        Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [now] { return now; }});
    }
    // Without this reset the pinned clock and locale would carry over into tests that run later in
    // the same process.
    void TearDown() override { Formatters::setEnvironment(std::nullopt); }

    Recording recording() const {
        Recording r;
        r.title = "Weekly Sync";
        r.startedAt = utc(2025, 3, 4, 9, 15);
        // 3725.8 seconds is 1 h 2 min 5.8 s. The Markdown test expects "1h 2m", so seconds are
        // dropped once there are hours, while 125 seconds in a later test still gives "2m 5s".
        r.duration = 3725.8;
        return r;
    }
    // The character before AM is U+202F, a narrow no-break space; an ordinary space here would
    // make the comparisons fail.
    const std::string dateLine = "- **Date:** Tuesday, March 4, 2025 at 9:15\u202FAM\n";
};

TEST(Transcript, SpeakersInOrderOfFirstAppearance) {
    auto t = transcript({segment(0, 1, "Speaker 2", "a"), segment(1, 2, std::nullopt, "b"),
                         segment(2, 3, "Speaker 1", "c"), segment(3, 4, "Speaker 2", "d"), segment(4, 5, "", "e")});
    // The repeated "Speaker 2" is listed once, at its first position. The segment without a
    // speaker adds nothing, but the empty label counts as a speaker.
    EXPECT_EQ(t.speakers(), (std::vector<std::string>{"Speaker 2", "Speaker 1", ""}));
    EXPECT_TRUE(transcript({segment(0, 1, std::nullopt, "x")}).speakers().empty());
}

TEST(Transcript, NameForALabel) {
    auto t = transcript({});
    t.speakerNames = {
        {"Speaker 1", "  Dana\t"}, {"Speaker 2", "   "},
        {"Speaker 3", "Lee\n"},    {"Speaker 4", "\u00A0\u3000Noa\u2009"},  // other space separators
        {"Speaker 5", ""},         {"", "Guest"},
    };
    struct Case {
        std::optional<std::string> label;
        std::optional<std::string> name;
    };
    // Names are trimmed of spaces, tabs and Unicode space separators, but not of newlines, so
    // "Lee\n" keeps its line end. A name that is blank after trimming, or a label with no entry,
    // falls back to the label itself. An empty label can have a name, and no label gives no name.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"Speaker 1", "Dana"},      {"Speaker 2", "Speaker 2"}, {"Speaker 3", "Lee\n"},
        {"Speaker 4", "Noa"},         {"Speaker 5", "Speaker 5"}, {"Speaker 9", "Speaker 9"}, {"", "Guest"},
    };
    for (const auto& c : cases) EXPECT_EQ(t.name(c.label), c.name) << c.label.value_or("<none>");
}

TEST(Transcript, PlainText) {
    auto two = transcript({segment(5.9, 7, std::nullopt, "a"), segment(3725, 3726, std::nullopt, "b")});
    EXPECT_EQ(two.plainText(false), "a\n\nb");
    // Times are cut down to whole seconds, not rounded: 5.9 becomes 00:05. The hour appears only
    // from 3600 seconds on and has no leading zero, so 3725 becomes 1:02:05.
    EXPECT_EQ(two.plainText(true), "[00:05] a\n\n[1:02:05] b");

    auto labelled = transcript({segment(0, 1, "Speaker 1", "Hello"), segment(61, 62, "", "Hi"),
                                segment(62, 63, std::nullopt, "  spaced text  ")});
    labelled.speakerNames["Speaker 1"] = " Dana ";
    // The name is trimmed but the text is not. An empty label still produces its colon, giving ":
    // Hi", while a segment without a speaker has no colon at all.
    EXPECT_EQ(labelled.plainText(true), "[00:00] Dana: Hello\n\n[01:01] : Hi\n\n[01:02]   spaced text  ");
    EXPECT_EQ(transcript({}).plainText(true), "");
}

TEST_F(TranscriptRendering, Markdown) {
    auto t = transcript({segment(0, 4, "Speaker 1", "Good morning."), segment(4.5, 9, "Speaker 2", "Hi!"),
                         segment(3725, 3730, std::nullopt, "Bye.")});
    t.model = "nova-3";
    t.speakerNames["Speaker 2"] = "Dana";
    // The speaker line mixes the raw label "Speaker 1" with the assigned name Dana. A segment
    // without a speaker keeps the bold time and colon but has no name, and the text ends with a
    // blank line after the last segment.
    EXPECT_EQ(t.markdown(recording()), "# Weekly Sync\n\n" + dateLine +
                                           "- **Duration:** 1h 2m\n"
                                           "- **Speakers:** Speaker 1, Dana\n"
                                           "- **Transcribed with:** Deepgram (nova-3)\n\n"
                                           "---\n\n"
                                           "**[00:00] Speaker 1:** Good morning.\n\n"
                                           "**[00:04] Dana:** Hi!\n\n"
                                           "**[1:02:05]:** Bye.\n\n");
}

TEST_F(TranscriptRendering, MarkdownWithoutSegments) {
    auto r = recording();
    r.duration = 125;
    // With no segments the speakers line is left out entirely, and with no model so are the
    // parentheses after the engine.
    EXPECT_EQ(transcript({}).markdown(r), "# Weekly Sync\n\n" + dateLine +
                                              "- **Duration:** 2m 5s\n"
                                              "- **Transcribed with:** Deepgram\n\n"
                                              "---\n\n");
}

TEST_F(TranscriptRendering, MarkdownEdgeCases) {
    auto t = transcript({segment(0, 1, "Speaker 1", "a"), segment(1, 2, "Speaker 2", "b")});
    t.model = "";  // set but empty: the parentheses stay
    // Two labels that share one name stay two speakers: the list is made unique by label, not by
    // name.
    t.speakerNames = {{"Speaker 1", "Dana"}, {"Speaker 2", "Dana"}};
    auto r = recording();
    r.duration = 0;
    auto md = t.markdown(r);
    EXPECT_NE(md.find("- **Duration:** 0s\n"), std::string::npos) << md;
    EXPECT_NE(md.find("- **Speakers:** Dana, Dana\n"), std::string::npos) << md;
    EXPECT_NE(md.find("- **Transcribed with:** Deepgram ()\n\n---\n\n"), std::string::npos) << md;
}

TEST(Transcript, Srt) {
    auto one = transcript({segment(1.0, 1.2, "Speaker 1", "Hi")});
    // A cue lasts at least half a second. This one would run from 1.0 to 1.2, so its end is moved
    // to 1.5.
    EXPECT_EQ(one.srt(), "1\n00:00:01,000 --> 00:00:01,500\nSpeaker 1: Hi\n");

    // The segments are deliberately out of time order, and the cues are numbered in list order
    // without sorting. The second one ends before it starts, so its end becomes 10 + 0.5. The last
    // lasts 0.5001 s, which is long enough to keep its own end and is written as 3,500.
    auto several = transcript({segment(3725.25, 3727, std::nullopt, "Long one"), segment(10, 9, "", ""),
                               segment(2, 2.5, "Speaker 2", "exactly half"), segment(3, 3.5001, "Speaker 2", "x")});
    several.speakerNames["Speaker 2"] = "Dana";
    EXPECT_EQ(several.srt(),
              "1\n01:02:05,250 --> 01:02:07,000\nLong one\n"
              "\n"
              "2\n00:00:10,000 --> 00:00:10,500\n: \n"
              "\n"
              "3\n00:00:02,000 --> 00:00:02,500\nDana: exactly half\n"
              "\n"
              "4\n00:00:03,000 --> 00:00:03,500\nDana: x\n");
    EXPECT_EQ(transcript({}).srt(), "");
}

TEST(Transcript, RenderingsReplaceBrokenBytes) {
    auto t = transcript({segment(0, 1, "Sp\xFF", "caf\xC3")});
    // 0xFF can't occur in UTF-8 and 0xC3 needs a following byte. Each is replaced by U+FFFD, the
    // bytes EF BF BD, in the label as well as in the text.
    EXPECT_EQ(t.plainText(false), "Sp\xEF\xBF\xBD: caf\xEF\xBF\xBD");
    EXPECT_EQ(t.srt(), "1\n00:00:00,000 --> 00:00:01,000\nSp\xEF\xBF\xBD: caf\xEF\xBF\xBD\n");
}

TEST(TranscriptCoding, WritesSortedKeys) {
    auto t = transcript({segment(1, 2.5, "Speaker 1", "Hi"), segment(3, 4, std::nullopt, "there")});
    // New segments get fresh ids, so both are set to known values before the exact comparison.
    // They are parsed in lower case and expected in upper case.
    t.segments[0].id = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
    t.segments[1].id = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
    t.language = "he";
    // Keys are sorted at each level, whole-number times keep a decimal point, and unset optional
    // values such as the model or the second speaker are left out instead of being written as
    // null.
    EXPECT_EQ(encodeTranscript(t),
              "{\n"
              "  \"createdAt\": \"2025-03-04T10:00:00Z\",\n"
              "  \"engine\": \"Deepgram\",\n"
              "  \"language\": \"he\",\n"
              "  \"segments\": [\n"
              "    {\n"
              "      \"end\": 2.5,\n"
              "      \"id\": \"00000000-0000-4000-8000-00000000000A\",\n"
              "      \"speaker\": \"Speaker 1\",\n"
              "      \"start\": 1.0,\n"
              "      \"text\": \"Hi\"\n"
              "    },\n"
              "    {\n"
              "      \"end\": 4.0,\n"
              "      \"id\": \"00000000-0000-4000-8000-00000000000B\",\n"
              "      \"start\": 3.0,\n"
              "      \"text\": \"there\"\n"
              "    }\n"
              "  ],\n"
              "  \"speakerNames\": {}\n"
              "}");
    auto empty = Json::parse(encodeTranscript(transcript({})));
    // Empty collections are still written. The reader refuses a document without these two keys,
    // so leaving them out would make an empty transcript unreadable.
    EXPECT_EQ(empty["segments"], Json::array());
    EXPECT_EQ(empty["speakerNames"], Json::object());
    EXPECT_FALSE(empty.contains("model"));
}

TEST(TranscriptCoding, RoundTrip) {
    // 0.125 has an exact binary form, and the quotes and newline need escaping in JSON. The second
    // segment covers empty text without a speaker.
    auto t = transcript({segment(0.125, 2, "Speaker 1", "Hi \"you\"\nnext line"), segment(3, 4, std::nullopt, "")});
    t.model = "nova-3";
    t.speakerNames = {{"Speaker 1", "Dana"}, {"Speaker 2", ""}};
    auto back = decodeTranscript(encodeTranscript(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->engine, t.engine);
    EXPECT_EQ(back->model, t.model);
    EXPECT_EQ(back->language, std::nullopt);
    EXPECT_EQ(back->createdAt, t.createdAt);
    EXPECT_EQ(back->segments, t.segments);
    EXPECT_EQ(back->speakerNames, t.speakerNames);
}

// A valid document in another style: null optional values, integer times, unknown extra keys, a
// different key order and a creation time with a fraction and a zone offset. StrictReading also
// uses it as its starting point, so it must keep both segments and the speaker names that the
// edits there refer to.
constexpr const char* otherWriter = R"({
    "speakerNames" : {"Speaker 1": "Dana"}, "model": null, "language": "en",
    "engine" : "OpenAI", "createdAt" : "2025-03-04T11:00:00.25+01:00", "extra": [1, 2],
    "segments" : [ {"text": "Hi", "start": 0, "end": 1.5, "id": "00000000-0000-4000-8000-00000000000a",
                    "speaker": null, "confidence": 0.9},
                   {"text": "Yes", "start": 2, "end": 3, "id": "00000000-0000-4000-8000-00000000000b",
                    "speaker": "Speaker 1"} ]
})";

TEST(TranscriptCoding, ReadsAnotherWriter) {
    auto t = decodeTranscript(otherWriter);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->engine, "OpenAI");
    EXPECT_EQ(t->model, std::nullopt);
    EXPECT_EQ(t->language, "en");
    // 11:00:00.25 at offset +01:00 is 10:00:00.250 in UTC, so both the offset and the fraction
    // have to be honoured.
    EXPECT_EQ(t->createdAt, utc(2025, 3, 4, 10, 0) + milliseconds{250});
    ASSERT_EQ(t->segments.size(), 2u);
    EXPECT_EQ(t->segments[0].speaker, std::nullopt);
    EXPECT_EQ(t->segments[0].start, 0.0);
    EXPECT_EQ(t->segments[1].speaker, "Speaker 1");
    EXPECT_EQ(t->name(t->segments[1].speaker), "Dana");
}

TEST(TranscriptCoding, StrictReading) {
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
    };
    // Each edit breaks one rule. Required keys must be present, not null and of the right type.
    // Optional ones may be missing or null, but a wrong type such as a numeric model still rejects
    // the whole transcript, and one bad segment does the same.
    const Case cases[] = {
        {"no speakerNames", [](Json& j) { j.erase("speakerNames"); }},
        {"null speakerNames", [](Json& j) { j["speakerNames"] = nullptr; }},
        {"speakerNames array", [](Json& j) { j["speakerNames"] = Json::array(); }},
        {"speaker name number", [](Json& j) { j["speakerNames"]["Speaker 2"] = 2; }},
        {"speaker name null", [](Json& j) { j["speakerNames"]["Speaker 2"] = nullptr; }},
        {"no segments", [](Json& j) { j.erase("segments"); }},
        {"segments object", [](Json& j) { j["segments"] = Json::object(); }},
        {"segment not object", [](Json& j) { j["segments"].push_back("text"); }},
        {"segment without id", [](Json& j) { j["segments"][0].erase("id"); }},
        {"segment without text", [](Json& j) { j["segments"][0].erase("text"); }},
        {"segment without start", [](Json& j) { j["segments"][1].erase("start"); }},
        {"segment without end", [](Json& j) { j["segments"][1].erase("end"); }},
        {"segment start string", [](Json& j) { j["segments"][1]["start"] = "2"; }},
        {"segment speaker number", [](Json& j) { j["segments"][1]["speaker"] = 1; }},
        {"segment bad id", [](Json& j) { j["segments"][1]["id"] = "seg-2"; }},
        {"no engine", [](Json& j) { j.erase("engine"); }},
        {"null engine", [](Json& j) { j["engine"] = nullptr; }},
        {"no createdAt", [](Json& j) { j.erase("createdAt"); }},
        {"bad createdAt", [](Json& j) { j["createdAt"] = "4 March 2025"; }},
        {"model number", [](Json& j) { j["model"] = 3; }},
    };
    // The unedited document has to pass the same parse and dump steps first; otherwise the
    // failures below could have another cause than the edit.
    ASSERT_TRUE(decodeTranscript(Json::parse(otherWriter).dump()));
    for (const auto& c : cases) {
        // Parsed anew for each case so that edits do not add up.
        auto json = Json::parse(otherWriter);
        c.edit(json);
        EXPECT_FALSE(decodeTranscript(json.dump())) << c.what;
    }
    auto json = Json::parse(otherWriter);
    // An empty object is accepted, in contrast to the missing and null cases above.
    json["speakerNames"] = Json::object();
    auto t = decodeTranscript(json.dump());
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->speakerNames.empty());
}

TEST(TranscriptCoding, NonFiniteTimesAreAnEncodingFailure) {
    // JSON has no notation for NaN or infinity. The unary plus turns each lambda into a plain
    // function pointer, which gives the list a single element type.
    for (auto edit :
         {+[](TranscriptSegment& s) { s.start = std::nan(""); }, +[](TranscriptSegment& s) { s.end = HUGE_VAL; },
          +[](TranscriptSegment& s) { s.end = -HUGE_VAL; }}) {
        auto t = transcript({segment(0, 1, std::nullopt, "a")});
        edit(t.segments[0]);
        EXPECT_THROW(encodeTranscript(t), JsonEncodingError);
    }
}

TEST(TranscriptCoding, InvalidUtf8IsReplacedOnWrite) {
    auto t = transcript({segment(0, 1, "Sp\xFE", "caf\xC3")});
    t.engine = "Eng\xFF";
    // Two labels that differ only in broken bytes become one key.
    t.speakerNames = {{"A\xFE", "x"}, {"A\xFF", "y\xC0"}};
    auto back = decodeTranscript(encodeTranscript(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->engine, "Eng\xEF\xBF\xBD");
    EXPECT_EQ(back->segments[0].speaker, "Sp\xEF\xBF\xBD");
    EXPECT_EQ(back->segments[0].text, "caf\xEF\xBF\xBD");
    // Both keys turn into "A" followed by U+FFFD and collapse into one entry. Which of the two
    // names it keeps is left open here.
    ASSERT_EQ(back->speakerNames.size(), 1u);
    EXPECT_EQ(back->speakerNames.begin()->first, "A\xEF\xBF\xBD");
}

TEST(TranscriptSegment, FreshIdentifierWhenMadeWithoutOne) {
    TranscriptSegment a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNil());
    // Assignment copies the id too, so the two compare equal until the speaker changes.
    b = a;
    EXPECT_EQ(a, b);
    // An empty speaker is not equal to no speaker, the same distinction the renderings make.
    b.speaker = "";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace murmelode
