// The rename popover's answer given to the real controller, and the transcript
// read back as the detail view reloads it.

#include "support/ControllerHarness.h"
#include "Core/Recording.h"
#include "Views/Library/TranscriptDecisions.h"

#include <gtest/gtest.h>

#include <fstream>

namespace murmelode::Library {
namespace {

using namespace murmelode::test;

class TranscriptRenameTest : public ControllerTest {
protected:
    // Writes the done state to disk and has the store read it before the transcript is saved. The
    // recording returned is a copy of what the store then holds.
    Recording transcribed() {
        auto written = writeReadyRecord("Meeting");
        written.transcriptState = TranscriptState::done;
        // The temporary stream is flushed and closed at the end of this statement, so the reload
        // on the next line reads a complete file.
        std::ofstream(written.folder / "recording.json") << encodeRecording(written);
        store->reload();
        Transcript t;
        t.engine = "Deepgram";
        for (int i = 0; i < 3; ++i) {
            TranscriptSegment s;
            s.start = i * 4.0;
            s.end = s.start + 3.5;
            // Speaker 1 opens the transcript, so Speaker 2 is the second chip and segment 1 is its
            // single row.
            s.speaker = i == 1 ? "Speaker 2" : "Speaker 1";
            s.text = "Segment " + std::to_string(i);
            t.segments.push_back(s);
        }
        store->saveTranscript(t, written);
        return *store->recording(written.id);
    }
};

TEST_F(TranscriptRenameTest, SavingThePopoverRewritesTheTranscriptAndShowsTheTrimmedName) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // The cases share one stored transcript and run in this order, so the empty name has to
    // replace the Avi saved just before it.
    const Case cases[] = {{"  Dana Levi \t", "Dana Levi"}, {"Avi", "Avi"}, {"", "Speaker 2"}, {" \t ", "Speaker 2"}};
    makeController();
    const Recording r = transcribed();
    SpeakerRename popover;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        auto transcript = RecordingStore::loadTranscript(r);
        ASSERT_TRUE(transcript);
        popover.chipClicked("Speaker 2", *transcript);
        popover.setDraft(c.typed);
        auto saved = popover.save();
        ASSERT_TRUE(saved);
        // Read right before the rename, so the expected step of one counts this rename alone.
        const auto revision = controller->transcriptRevision();
        controller->renameSpeaker(saved->first, saved->second, r);
        run();
        EXPECT_EQ(controller->transcriptRevision(), revision + 1);

        auto reloaded = RecordingStore::loadTranscript(r);
        ASSERT_TRUE(reloaded);
        // at() throws on a missing entry, so a blank name must be stored, not dropped.
        EXPECT_EQ(reloaded->speakerNames.at("Speaker 2"), c.typed);  // stored as typed
        auto chips = speakerChips(*reloaded);
        ASSERT_EQ(chips.size(), 2u);
        EXPECT_EQ(chips[1].name, c.shown);
        EXPECT_EQ(chips[0].name, "Speaker 1");
        EXPECT_EQ(segmentRow(reloaded->segments[1], *reloaded, reloaded->speakers()).speakerLine, c.shown);

        popover.chipClicked("Speaker 2", *reloaded);
        EXPECT_EQ(popover.title(), "Rename Speaker 2");
        EXPECT_EQ(popover.draft(), c.shown);
        // Closes the popover again, so the next case opens it afresh.
        popover.dismissed();
    }
}

}  // namespace
}  // namespace murmelode::Library
