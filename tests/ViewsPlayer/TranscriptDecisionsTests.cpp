/*
 * Checks the decisions behind the transcript view as plain calls on transcripts built in memory,
 * with no widget, store or event loop. Small helpers build the input, and the tests ask which
 * section shows, how speakers are named and coloured, what a row holds and which rows are lit at a
 * playhead. Chips and rows are checked against the same transcript, because names and colours must
 * agree between them. The rename object carries state and is taken through opening, typing and
 * closing in order, while the highlight is built once from the segments and then queried with
 * playheads.
 */
#include "Views/Library/TranscriptDecisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace murmelode::Library {
namespace {

// Leaving out the speaker makes an unlabelled segment, which is a case of its own in the chip and
// row tests.
TranscriptSegment seg(double start, double end, std::optional<std::string> speaker = std::nullopt,
                      std::string text = "text") {
    TranscriptSegment s;
    s.start = start;
    s.end = end;
    s.speaker = std::move(speaker);
    s.text = std::move(text);
    return s;
}

// names maps a speaker's label to the name as typed, blanks included. The fixed engine is what the
// engineLine check expects to read back.
Transcript transcriptOf(std::vector<TranscriptSegment> segments, std::map<std::string, std::string> names = {}) {
    Transcript t;
    t.engine = "Deepgram";
    t.segments = std::move(segments);
    t.speakerNames = std::move(names);
    return t;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(TranscriptSectionTest, WhatTheSectionShows) {
    struct Case {
        bool loaded;
        TranscriptState state;
        TranscriptSection shown;
    };
    // A loaded transcript wins over the state. Without one, running alone shows nothing; done
    // without a transcript falls back to the empty state just like none and failed.
    const Case cases[] = {
        {true, TranscriptState::none, TranscriptSection::transcript},
        {true, TranscriptState::running, TranscriptSection::transcript},  // the old one stays while re-transcribing
        {true, TranscriptState::failed, TranscriptSection::transcript},
        {false, TranscriptState::running, TranscriptSection::nothing},
        {false, TranscriptState::none, TranscriptSection::emptyState},
        {false, TranscriptState::done, TranscriptSection::emptyState},
        {false, TranscriptState::failed, TranscriptSection::emptyState},
    };
    for (const Case& c : cases) EXPECT_EQ(transcriptSection(c.loaded, c.state), c.shown);

    EXPECT_EQ(emptyTranscriptDescription(TranscriptionProvider::apple),
              "Click Transcribe to create one with Apple On-Device.");
    EXPECT_EQ(emptyTranscriptDescription(TranscriptionProvider::assemblyAI),
              "Click Transcribe to create one with AssemblyAI.");
    EXPECT_EQ(engineLine(transcriptOf({})), "· Deepgram");
}

TEST(SpeakerDecisionsTest, ChipsAndColoursFollowTheOrderOfFirstAppearance) {
    // Speaker 2 comes first and again later, and one segment has no label, so three chips are
    // expected from five segments. Their colours 0, 1 and 2 follow first appearance, not the
    // number in the label.
    std::vector<TranscriptSegment> segments = {seg(0, 1, "Speaker 2"), seg(1, 2), seg(2, 3, "Speaker 1"),
                                               seg(3, 4, "Speaker 2"), seg(4, 5, "Dana")};
    auto t = transcriptOf(segments, {{"Speaker 1", "  Avi\t"}, {"Dana", " \t "}});
    auto chips = speakerChips(t);
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0].label, "Speaker 2");
    EXPECT_EQ(chips[0].name, "Speaker 2");
    EXPECT_EQ(chips[0].colour, 0u);
    EXPECT_EQ(chips[1].label, "Speaker 1");
    EXPECT_EQ(chips[1].name, "Avi");  // trimmed for display
    EXPECT_EQ(chips[1].colour, 1u);
    EXPECT_EQ(chips[2].name, "Dana");  // a blank name shows the label
    EXPECT_EQ(chips[2].colour, 2u);

    // Rows show the same names and colours; an unlabelled row has no speaker line.
    const auto speakers = t.speakers();
    // The caller passes the speaker list in, and the colour is the label's place in it: Speaker 1
    // is second to appear and gets 1.
    auto first = segmentRow(t.segments[2], t, speakers);
    EXPECT_EQ(first.speakerLine, "Avi");
    EXPECT_EQ(first.speakerColour, 1u);
    auto unlabelled = segmentRow(t.segments[1], t, speakers);
    EXPECT_FALSE(unlabelled.speakerLine);
    EXPECT_FALSE(unlabelled.speakerColour);

    std::vector<std::string> eleven;
    for (int i = 1; i <= 11; ++i) eleven.push_back("S" + std::to_string(i));
    // S11 sits at index 10, and 10 modulo 10 is 0, so it shares the colour of S1; S10 at index 9
    // is the last before the wrap.
    EXPECT_EQ(speakerColourIndex("S11", eleven), 0u);  // wraps after ten
    EXPECT_EQ(speakerColourIndex("S10", eleven), 9u);
    // An unknown label, a missing label and an empty list give no colour, which differs from
    // colour 0.
    EXPECT_EQ(speakerColourIndex("X", eleven), std::nullopt);
    EXPECT_EQ(speakerColourIndex(std::nullopt, eleven), std::nullopt);
    EXPECT_EQ(speakerColourIndex("S1", {}), std::nullopt);
    // With a repeated label the first match counts: 1, not 2.
    EXPECT_EQ(speakerColourIndex("B", {"A", "B", "B"}), 1u);

    // No labelled segment: no chips, so no speakers bar.
    EXPECT_TRUE(speakerChips(transcriptOf({seg(0, 1), seg(1, 2)})).empty());
    EXPECT_TRUE(speakerChips(transcriptOf({})).empty());
}

TEST(SpeakerRenameTest, OnePopoverAtATimeAndTheDraftSavedAsTyped) {
    auto t = transcriptOf({seg(0, 1, "Speaker 1"), seg(1, 2, "Speaker 2")}, {{"Speaker 1", "  Avi  "}});
    SpeakerRename rename;
    EXPECT_FALSE(rename.editing());
    EXPECT_EQ(rename.draft(), "");
    // Saving with no popover open gives no answer, so there is nothing a caller could store by
    // mistake.
    EXPECT_EQ(rename.save(), std::nullopt);

    rename.chipClicked("Speaker 1", t);
    EXPECT_TRUE(rename.isOpen("Speaker 1"));
    EXPECT_EQ(rename.title(), "Rename Speaker 1");  // the label, not the name
    EXPECT_EQ(rename.draft(), "Avi");              // the trimmed name

    rename.chipClicked("Speaker 2", t);  // the first closes, the second opens
    EXPECT_FALSE(rename.isOpen("Speaker 1"));
    EXPECT_TRUE(rename.isOpen("Speaker 2"));
    EXPECT_EQ(rename.draft(), "Speaker 2");

    rename.setDraft("  Dana ");
    rename.dismissed();
    EXPECT_FALSE(rename.editing());
    EXPECT_EQ(rename.draft(), "  Dana ");  // kept, overwritten by the next opening
    EXPECT_EQ(rename.title(), "");

    // Nothing was stored by the dismissal, so this opening starts from the label again and the
    // draft has to be typed once more.
    rename.chipClicked("Speaker 2", t);
    rename.setDraft("  Dana ");
    // save hands back the label and the draft and closes the popover. It leaves the transcript as
    // it is; storing the pair is up to the caller, done by hand below.
    auto saved = rename.save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->first, "Speaker 2");
    EXPECT_EQ(saved->second, "  Dana ");  // not trimmed
    EXPECT_FALSE(rename.editing());

    // Once stored, the chip shows the trimmed name and reopening offers it; an
    // empty name brings the label back.
    t.speakerNames[saved->first] = saved->second;
    EXPECT_EQ(speakerChips(t)[1].name, "Dana");
    rename.chipClicked("Speaker 2", t);
    EXPECT_EQ(rename.title(), "Rename Speaker 2");
    EXPECT_EQ(rename.draft(), "Dana");
    // A stored empty name is an entry in the map, yet it must read like a missing one, in the chip
    // and in the row alike.
    t.speakerNames["Speaker 2"] = "";
    EXPECT_EQ(speakerChips(t)[1].name, "Speaker 2");
    EXPECT_EQ(segmentRow(t.segments[1], t, t.speakers()).speakerLine, "Speaker 2");
}

TEST(SegmentRowTest, TimestampsAndRightToLeftText) {
    struct Case {
        double start;
        std::string text;
        const char* timestamp;
        bool rightToLeft;
    };
    // Seconds are cut, not rounded: 3599.9 stays 59:59, and the hour field appears from 3600.
    // Negative and non-finite starts read 00:00. Direction follows the first letter that has one,
    // so digits are passed over, and a text with no such letter runs left to right.
    const Case cases[] = {
        {3599.9, "שלום לכולם", "59:59", true},
        {3600, "12 אנשים הגיעו", "1:00:00", true},  // digits first, then Hebrew
        {-2, "مرحبا", "00:00", true},
        {65, "Hello שלום", "01:05", false},
        {0, "", "00:00", false},
        {nan, "42", "00:00", false},
        {inf, "…", "00:00", false},
    };
    auto t = transcriptOf({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto row = segmentRow(seg(c.start, c.start + 1, std::nullopt, c.text), t, {});
        EXPECT_EQ(row.timestamp, c.timestamp);
        EXPECT_EQ(row.rightToLeft, c.rightToLeft);
        EXPECT_EQ(row.text, c.text);  // as it stands, never marked up
    }
}

TEST(SegmentHighlightTest, StartIsInsideEndIsNotAndPausedHighlightsNothing) {
    // Adjacent segments, a gap between 4 and 6, an overlap, and a non-finite end.
    std::vector<TranscriptSegment> segments = {seg(0, 2), seg(2, 4), seg(6, 9), seg(8, 10), seg(12, nan)};
    SegmentHighlight highlight(segments);
    struct Case {
        bool playing;
        double time;
        std::vector<std::size_t> rows;
    };
    // At 8.5 both 6 to 9 and 8 to 10 are lit, and at 9 the first of them drops out. A non-finite
    // playhead counts as time 0 and lights row 0, while the segment with a non-finite end is not
    // lit even at its own start, 12.
    const Case cases[] = {
        {true, 0, {0}},      {true, 1.99, {0}},  {true, 2, {1}},  // the end is out, the next start in
        {true, 4, {}},       {true, 5, {}},      {true, 6, {2}},   {true, 8.5, {2, 3}},
        {true, 9, {3}},      {true, 10, {}},     {true, 12, {}},   {true, -1, {}},
        {true, nan, {0}},    {true, inf, {0}},   {false, 1, {}},   {false, 8.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.playing << " at " << c.time);
        EXPECT_EQ(highlight.currentRows({c.playing, c.time}), c.rows);
        // Every row is put to the single-segment function and to the highlight as well, so the
        // list lookup and the direct test cannot drift apart.
        for (std::size_t row = 0; row < segments.size(); ++row) {
            bool expected = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
            EXPECT_EQ(isCurrentSegment(segments[row], c.playing, c.time), expected) << row;
            EXPECT_EQ(highlight.isCurrent(row, {c.playing, c.time}), expected) << row;
        }
    }
}

TEST(SegmentHighlightTest, ATickRepaintsOnlyTheRowsWhoseHighlightChanged) {
    // Out of start order on purpose: rows keep their places in the transcript.
    std::vector<TranscriptSegment> segments = {seg(4, 6), seg(0, 2), seg(2, 4), seg(3, 8)};
    SegmentHighlight highlight(segments);
    struct Case {
        Playhead before;
        Playhead after;
        std::vector<std::size_t> changed;
    };
    // The answer holds the rows lit at one playhead but not the other, in ascending order. From
    // 0.5 to 5.0, row 1 goes out and rows 0 and 3 come on, which gives 0, 1, 3. From 3.5 to 4.0,
    // row 3 is lit both times and is left out.
    const Case cases[] = {
        {{true, 0.5}, {true, 0.75}, {}},         // inside the same segment
        {{true, 1.75}, {true, 2.0}, {1, 2}},     // adjacent: one off, one on
        {{true, 2.5}, {true, 3.25}, {3}},        // an overlapping segment joins
        {{true, 3.5}, {true, 4.0}, {0, 2}},      // one ends, another starts, the overlap stays
        {{true, 7.0}, {true, 9.0}, {3}},         // into a gap
        {{true, 9.0}, {true, 9.25}, {}},         // within the gap
        {{true, 5.0}, {false, 5.0}, {0, 3}},     // pausing clears the highlight
        {{false, 1.0}, {false, 5.0}, {}},        // paused: time changes repaint nothing
        {{false, 1.0}, {true, 1.0}, {1}},
        {{true, 0.5}, {true, 5.0}, {0, 1, 3}},   // a seek
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before.time << " -> " << c.after.time);
        EXPECT_EQ(highlight.changedRows(c.before, c.after), c.changed);
    }
    // A highlight over no segments, made by default or from an empty list, must answer with empty
    // lists.
    EXPECT_TRUE(SegmentHighlight().currentRows({true, 1}).empty());
    EXPECT_TRUE(SegmentHighlight(std::vector<TranscriptSegment>{}).changedRows({true, 0}, {true, 1}).empty());
}

}  // namespace
}  // namespace murmelode::Library
