/*
 * Checks the two static clean-up steps that transcript segments go through: tidy, which trims
 * texts, drops blank ones and merges close neighbours, and normalizeSpeakers, which renumbers
 * speaker labels. Both are called directly on hand-built segments, so no settings, executor or
 * engine take part. The merge limits are tested first on pairs and then on longer runs, where the
 * segment merged so far is what the next one is measured against.
 */
#include "Service/ServiceFakes.h"
#include "Transcription/TranscriptionService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murmelode {
namespace {

using test::segment;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

struct PairCase {
    std::string name;
    TranscriptSegment first;
    TranscriptSegment second;
    bool merges;
};

TEST(TidyTest, TwoSegmentsMergeOnlyWithinEveryLimit) {
    const std::string e = "e\u0301";  // one grapheme, two code points, three bytes
    // Cases sit on both sides of each limit: a merge needs a gap under 1.5 s, a span under 45 s
    // and fewer than 600 graphemes. The new joining space is not counted: 300 + 299 merges
    // although the result is 600 graphemes long.
    const std::vector<PairCase> cases = {
        {"gap 1.49", segment(0, 10, "a"), segment(11.49, 12, "b"), true},
        {"gap 1.5", segment(0, 10, "a"), segment(11.5, 12, "b"), false},
        {"overlap", segment(0, 10, "a"), segment(9, 11, "b"), true},
        {"span 44.99", segment(0, 10, "a"), segment(10.5, 44.99, "b"), true},
        {"span 45", segment(0, 10, "a"), segment(10.5, 45, "b"), false},
        {"599 graphemes", segment(0, 1, repeat(e, 300)), segment(1, 2, repeat("a", 299)), true},
        {"600 graphemes", segment(0, 1, repeat(e, 300)), segment(1, 2, repeat("a", 300)), false},
        {"same speaker", segment(0, 1, "a", "Me"), segment(1, 2, "b", "Me"), true},
        {"other speaker", segment(0, 1, "a", "Speaker 1"), segment(1, 2, "b", "Speaker 2"), false},
        {"absent and present", segment(0, 1, "a"), segment(1, 2, "b", "Speaker 1"), false},
        {"present and absent", segment(0, 1, "a", "Speaker 1"), segment(1, 2, "b"), false},
    };
    for (const auto& c : cases) {
        auto out = TranscriptionService::tidy({c.first, c.second});
        EXPECT_EQ(out.size(), c.merges ? 1u : 2u) << c.name;
        // EXPECT_EQ does not stop the test, so the size is checked again before out[0] is read.
        if (c.merges && out.size() == 1) {
            EXPECT_EQ(out[0].text, c.first.text + " " + c.second.text) << c.name;
            EXPECT_EQ(out[0].id, c.first.id) << c.name;
            EXPECT_EQ(out[0].start, c.first.start) << c.name;
            EXPECT_EQ(out[0].speaker, c.first.speaker) << c.name;
            EXPECT_EQ(out[0].end, std::max(c.first.end, c.second.end)) << c.name;
        }
    }
}

TEST(TidyTest, TextsAreTrimmedAndBlankSegmentsDisappear) {
    // "Hello" ends at 1 and "there" starts at 10, so the gap keeps them apart once the blanks are
    // gone. Trimming also covers Unicode spaces such as U+2028 and U+00A0.
    auto out = TranscriptionService::tidy({segment(0, 1, " \t\n"), segment(0, 1, "\n Hello \u2028"),
                                           segment(5, 6, "\u00a0"), segment(10, 11, "\tthere\r\n")});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "Hello");
    EXPECT_EQ(out[1].text, "there");
    EXPECT_TRUE(TranscriptionService::tidy({segment(0, 1, "  "), segment(1, 2, "")}).empty());
}

TEST(TidyTest, AContainedSegmentKeepsTheLaterEnd) {
    auto out = TranscriptionService::tidy({segment(0, 10, "long"), segment(2, 3, "inside")});
    ASSERT_EQ(out.size(), 1u);
    // The end is the larger of 10 and 3; taking the last segment's end would shorten the result to
    // 3.
    EXPECT_EQ(out[0].end, 10);
    EXPECT_EQ(out[0].text, "long inside");
}

TEST(TidyTest, RunsGrowAgainstTheMergedSegment) {
    // Every utterance is close to the one before, but the span counts from the
    // first one's start.
    std::vector<TranscriptSegment> run;
    // Each piece lasts 4 s and starts 1 s after the previous one ends. With w9 the span would be
    // 49 s, so w9 opens a new segment at 45.
    for (int i = 0; i < 12; ++i) run.push_back(segment(i * 5.0, i * 5.0 + 4, "w" + std::to_string(i)));
    auto out = TranscriptionService::tidy(run);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text, "w0 w1 w2 w3 w4 w5 w6 w7 w8");  // w8 ends at 44
    EXPECT_EQ(out[0].end, 44);
    EXPECT_EQ(out[1].start, 45);
    EXPECT_EQ(out[1].text, "w9 w10 w11");

    // Joining spaces already in the merged text count toward the limit.
    auto longer = TranscriptionService::tidy({segment(0, 1, "a"), segment(1, 2, "b"), segment(2, 3, repeat("c", 596))});
    EXPECT_EQ(longer.size(), 1u);  // 3 + 596
    auto tooLong =
        TranscriptionService::tidy({segment(0, 1, "a"), segment(1, 2, "b"), segment(2, 3, repeat("c", 597))});
    // "a b" is 3 graphemes, and 3 + 597 reaches 600.
    EXPECT_EQ(tooLong.size(), 2u);

    // A text that begins with a combining mark shares one grapheme with the joining
    // space: 300 + 1 + 1, so 297 more still fit.
    auto combining = TranscriptionService::tidy(
        {segment(0, 1, repeat("a", 300)), segment(1, 2, "\u0301b"), segment(2, 3, repeat("c", 297))});
    // Here 302 + 297 gives 599. Counting each text on its own would give 303 + 297 = 600 and
    // refuse the merge.
    EXPECT_EQ(combining.size(), 1u);
}

TEST(NormalizeSpeakersTest, LabelsAreNumberedInOrderOfFirstAppearance) {
    // Numbers follow list order, not time: the last segment starts at 0.5 yet gets the highest
    // number. Its "Speaker 1" is treated as a raw label like the others, so it becomes "Speaker
    // 4".
    std::vector<TranscriptSegment> in = {segment(0, 1, "a", "B"), segment(1, 2, "b", "A"),
                                         segment(2, 3, "c"),      segment(3, 4, "d", "B"),
                                         segment(4, 5, "e", "0"), segment(0.5, 1, "f", "Speaker 1")};
    auto out = TranscriptionService::normalizeSpeakers(in);
    ASSERT_EQ(out.size(), in.size());
    std::vector<std::optional<std::string>> speakers;
    for (const auto& s : out) speakers.push_back(s.speaker);
    EXPECT_THAT(speakers,
                ::testing::ElementsAre("Speaker 1", "Speaker 2", std::nullopt, "Speaker 1", "Speaker 3", "Speaker 4"));
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].id, in[i].id);
        EXPECT_EQ(out[i].start, in[i].start);
        EXPECT_EQ(out[i].text, in[i].text);
    }
}

}  // namespace
}  // namespace murmelode
