/*
 * Checks how timed words are joined into transcript segments, using tables of pieces and the
 * segments they should give. A piece is trimmed and dropped if blank, then either added to the
 * open segment or used to start a new one, depending on the pause, the speaker and whether a long
 * segment has just ended a sentence. The table tests go through expectSegments, which uses a space
 * as joiner; the last test calls groupWords directly to check another joiner and the identifiers.
 */
#include "Transcription/WordGrouping.h"

#include <gtest/gtest.h>

#include <set>

namespace murmelode {
namespace {

// A segment without its identifier, which is new on each run and so can't be written into a table.
struct Expected {
    std::string text;
    double start;
    double end;
    std::optional<std::string> speaker;
};

std::vector<Expected> group(const std::vector<TimedPiece>& pieces) {
    std::vector<Expected> out;
    for (auto& s : groupWords(pieces, " ")) out.push_back({s.text, s.start, s.end, s.speaker});
    return out;
}

void expectSegments(const std::vector<TimedPiece>& pieces, const std::vector<Expected>& expected) {
    auto actual = group(pieces);
    // Guards the indexing below. On a mismatch it leaves this helper only, so the caller's loop
    // goes on with its next case.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_DOUBLE_EQ(actual[i].start, expected[i].start);
        EXPECT_DOUBLE_EQ(actual[i].end, expected[i].end);
        // An absent speaker equals only another absent one, not an empty label.
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
    }
}

const std::optional<std::string> none;
const std::optional<std::string> A = "A";
const std::optional<std::string> B = "B";

TEST(GroupWords, EmptyAndBlankInputGiveNothing) {
    expectSegments({}, {});
    // Non-breaking and ideographic spaces count as blank too, not just ASCII ones.
    expectSegments({{"", 0, 1, A}, {" \t ", 1, 2, A}, {"\u00A0\u3000", 2, 3, none}}, {});
}

TEST(GroupWords, JoiningAndTrimming) {
    struct Case {
        const char* name;
        std::vector<TimedPiece> pieces;
        std::vector<Expected> expected;
    };
    // The space is left out when a piece's first character is one of , . ? ! : ; and a combining
    // mark makes it a different character. A segment starts with its first piece and ends with its
    // last, so 0 to 5 followed by 1 to 2 ends at 2. The blank piece from 5 to 9 is ignored
    // entirely: its speaker B causes no split, and the pause is measured from "one" to "two", 2.5
    // - 1 = 1.5, which still joins.
    const Case cases[] = {
        {"a lone comma joins without a space",
         {{"Hello", 0, 0.5, A}, {",", 0.5, 0.6, A}, {"world", 0.6, 1, A}},
         {{"Hello, world", 0, 1, A}}},
        {"every no-space character",
         {{"a", 0, 1, none},
          {".", 1, 1, none},
          {"?", 1, 1, none},
          {"!", 1, 1, none},
          {":", 1, 1, none},
          {";x", 1, 1, none},
          {",y", 1, 2, none}},
         {{"a.?!:;x,y", 0, 2, none}}},
        {"apostrophes and quotation marks get the joiner",
         {{"rock", 0, 1, A}, {"'n'", 1, 2, A}, {"\"roll\"", 2, 3, A}, {"\u201Cyes\u201D", 3, 4, A}},
         {{"rock 'n' \"roll\" \u201Cyes\u201D", 0, 4, A}}},
        {"a comma with a combining mark is not a comma",
         {{"a", 0, 1, A}, {",\u0301b", 1, 2, A}},
         {{"a ,\u0301b", 0, 2, A}}},
        {"spaces and tabs are trimmed, line breaks kept",
         {{"  one\t", 0, 1, A}, {"\u2003two\u00A0", 1, 2, A}, {"three\n", 2, 3, A}},
         {{"one two three\n", 0, 3, A}}},
        {"a blank piece in the middle changes nothing",
         {{"one", 0, 1, A}, {" ", 5, 9, B}, {"two", 2.5, 3, A}},
         {{"one two", 0, 3, A}}},
        {"the end is always the last joined piece's",
         {{"long", 0, 5, A}, {"short", 1, 2, A}},
         {{"long short", 0, 2, A}}},
    };
    for (const auto& c : cases) {
        // Names the row in any failure, since the checks themselves sit in a shared helper.
        SCOPED_TRACE(c.name);
        expectSegments(c.pieces, c.expected);
    }
}

// Pause and speaker are judged between neighbouring pieces, but length and sentence end are judged
// on the whole open segment.
TEST(GroupWords, SplitRules) {
    struct Case {
        const char* name;
        std::vector<TimedPiece> pieces;
        std::vector<Expected> expected;
    };
    // Both limits are strict: a pause splits above 1.5 s and a finished sentence closes above 40
    // s. Length counts from the segment's own start, so "Yes!" from 41 to 82 lasts 41 s and
    // closes. Length alone never closes one, as the 90 s row shows. In the last row "It ends"
    // already spans 41 s but ends in a letter, so it stays open, takes the lone full stop and only
    // then closes before "New".
    const Case cases[] = {
        {"a pause of exactly 1.5 s joins", {{"a", 0, 1, A}, {"b", 2.5, 3, A}}, {{"a b", 0, 3, A}}},
        {"a pause of a little more splits",
         {{"a", 0, 1, A}, {"b", 2.5000001, 3, A}},
         {{"a", 0, 1, A}, {"b", 2.5000001, 3, A}}},
        {"a negative gap never splits", {{"a", 0, 10, A}, {"b", 2, 11, A}}, {{"a b", 0, 11, A}}},
        {"speaker change splits", {{"a", 0, 1, A}, {"b", 1, 2, B}}, {{"a", 0, 1, A}, {"b", 1, 2, B}}},
        {"labelled to unlabelled splits",
         {{"a", 0, 1, A}, {"b", 1, 2, none}, {"c", 2, 3, A}},
         {{"a", 0, 1, A}, {"b", 1, 2, none}, {"c", 2, 3, A}}},
        {"two absent labels are the same speaker", {{"a", 0, 1, none}, {"b", 1, 2, none}}, {{"a b", 0, 2, none}}},
        {"labels compare as exact text",
         {{"a", 0, 1, "speaker_0"}, {"b", 1, 2, "Speaker_0"}},
         {{"a", 0, 1, "speaker_0"}, {"b", 1, 2, "Speaker_0"}}},
        {"40 s ending in a full stop still takes the next piece",
         {{"Done.", 0, 40, A}, {"Next", 40, 41, A}},
         {{"Done. Next", 0, 41, A}}},
        {"just over 40 s ending in a full stop closes",
         {{"Done.", 0, 40.1, A}, {"Next", 40.1, 41, A}},
         {{"Done.", 0, 40.1, A}, {"Next", 40.1, 41, A}}},
        {"question and exclamation marks end sentences too",
         {{"Why?", 0, 41, A}, {"Yes!", 41, 82, A}, {"Go", 82, 83, A}},
         {{"Why?", 0, 41, A}, {"Yes!", 41, 82, A}, {"Go", 82, 83, A}}},
        {"90 s ending in a letter keeps going", {{"words", 0, 90, A}, {"more", 90, 91, A}}, {{"words more", 0, 91, A}}},
        {"a full stop with a combining mark is no sentence end",
         {{"Done.\u0301", 0, 50, A}, {"Next", 50, 51, A}},
         {{"Done.\u0301 Next", 0, 51, A}}},
        {"the sentence test looks at the joined text",
         {{"It", 0, 20, A}, {"ends", 20, 41, A}, {".", 41, 41, A}, {"New", 41, 42, A}},
         {{"It ends.", 0, 41, A}, {"New", 41, 42, A}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSegments(c.pieces, c.expected);
    }
}

TEST(GroupWords, JoinerIsTheCallersAndSegmentsGetFreshIdentifiers) {
    // The pauses before "c" and "d" are 7 s and 10 s, so only "a" and "b" join.
    auto segments = groupWords({{"a", 0, 1, A}, {"b", 1, 2, A}, {"c", 9, 10, A}, {"d", 20, 21, A}}, "_");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].text, "a_b");
    std::set<Uuid> ids;
    for (auto& s : segments) ids.insert(s.id);
    // A set drops duplicates, so three entries for three segments mean that no identifier was
    // reused.
    EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
}  // namespace murmelode
