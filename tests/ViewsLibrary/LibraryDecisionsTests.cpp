/*
 * Pins down what the library window decides without opening a window: which recording is selected,
 * what a row and the detail pane show, what Reveal points at, and what an export holds and is
 * called. Most tests add recordings through the fixture's store, change a local copy in memory and
 * pass it to a decision function that returns a plain value. Results are snapshots, so a test
 * calls the function again after changing its input. The selection, export menu and export tests
 * also go through the store or the disk, and there the order of steps matters.
 */
#include "Core/LibrarySelection.h"
#include "Views/Library/LibraryDecisions.h"
#include "Views/Library/LibrarySearch.h"
#include "ViewsLibrary/LibraryFixture.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using namespace murmelode::Library;
using ::testing::ElementsAre;

namespace {

using P = ProcessingState;
using T = TranscriptState;

class LibraryDecisionsTest : public LibraryFixture {};

// The steps build on one another: the store grows to three recordings, is searched and reloaded,
// then is emptied one recording at a time. Expectations about the newest recording hold only at
// their place in this order.
TEST_F(LibraryDecisionsTest, SelectionRules) {
    EXPECT_EQ(selectionOnAppear(std::nullopt, store->recordings()), std::nullopt);  // empty library
    auto oldest = add("Kick-off");
    auto middle = add("Design review");
    auto newest = add("Retro");

    // Opening with nothing selected selects the newest; a selection stays, also a stale one.
    EXPECT_EQ(selectionOnAppear(std::nullopt, store->recordings()), newest.id);
    EXPECT_EQ(selectionOnAppear(oldest.id, store->recordings()), oldest.id);
    // An id that matches no recording is kept as the selection but resolves to nothing to show.
    // Whoever reads the selection must therefore handle an empty result from shownRecording even
    // when an id is set.
    auto stale = Uuid::generate();
    EXPECT_EQ(selectionOnAppear(stale, store->recordings()), stale);
    EXPECT_EQ(shownRecording(stale, store->recordings()), std::nullopt);
    EXPECT_EQ(shownRecording(std::nullopt, store->recordings()), std::nullopt);

    // Filtered out: no row mirrors it, yet the detail pane still shows it.
    LibrarySearch search(executor, std::string("en_US"));
    // The search is never started, so the results come from titles alone. Only "Design review"
    // contains the query, which puts it at row 0 and leaves "Kick-off" without a row.
    search.setRecordings(store->recordings());
    search.setQuery("review");  // a title match: no file needs reading
    auto filtered = search.results();
    EXPECT_EQ(selectedRow(filtered, middle.id), 0u);
    EXPECT_EQ(selectedRow(filtered, oldest.id), std::nullopt);
    EXPECT_EQ(shownRecording(oldest.id, store->recordings())->title, "Kick-off");

    // Refresh rescans the folder and leaves the selection alone.
    auto& selection = LibrarySelection::shared().selected;
    // This selection is shared by the whole process, not owned by the fixture. The test clears it
    // at its end so that later tests don't start with the id of a deleted recording.
    selection.set(oldest.id);
    store->reload();
    EXPECT_EQ(selection.get(), oldest.id);
    EXPECT_EQ(shownRecording(selection.get(), store->recordings())->id, oldest.id);

    // Moving one to the Trash selects the newest left; the last one leaves nothing.
    store->deleteRecording(newest);
    // The function sees only the recordings that are left, so it has to be asked after the
    // deletion. With "Retro" gone, "Design review" is the newest.
    EXPECT_EQ(selectionAfterTrash(store->recordings()), middle.id);
    store->deleteRecording(middle);
    store->deleteRecording(oldest);
    EXPECT_EQ(selectionAfterTrash(store->recordings()), std::nullopt);
    selection.set(std::nullopt);
}

TEST_F(LibraryDecisionsTest, RowSecondLineAndIndicator) {
    auto r = add("Standup", RecordingSource::inPerson);
    const std::string dates = Formatters::shortDate(r.startedAt) + " · " + Formatters::durationText(r.duration);
    // The expected line is built with the same formatters as the code under test, so this checks
    // one literal part independently: 1865 seconds is 31 minutes and 5 seconds.
    EXPECT_NE(dates.find("31m"), std::string::npos) << dates;
    struct Row {
        std::optional<std::string> activity;
        T transcript;
        P state;
        RowIndicator indicator;
    };
    // An activity takes precedence: the first row has a finished transcript and still gets the
    // spinner. Without an activity, only a finished transcript earns a mark; running and failed
    // ones look the same as none.
    const Row rows[] = {
        {"Transcribing…", T::done, P::ready, RowIndicator::spinner},
        {"Saving recording…", T::none, P::processing, RowIndicator::spinner},
        {std::nullopt, T::done, P::ready, RowIndicator::transcript},
        {std::nullopt, T::none, P::ready, RowIndicator::none},
        {std::nullopt, T::running, P::ready, RowIndicator::none},
        {std::nullopt, T::failed, P::ready, RowIndicator::none},
        {std::nullopt, T::none, P::failed, RowIndicator::none},  // the row shows nothing of the state
    };
    for (const auto& row : rows) {
        // Both fields are overwritten on each pass, so no row depends on the one before it. The
        // change stays in the local copy and is not saved.
        r.transcriptState = row.transcript;
        r.state = row.state;
        auto shown = Library::row(r, row.activity);
        EXPECT_EQ(shown.indicator, row.indicator);
        EXPECT_EQ(shown.secondLineIsActivity, row.activity.has_value());
        EXPECT_EQ(shown.secondLine, row.activity.value_or(dates));
        EXPECT_EQ(shown.title, "Standup");
        EXPECT_EQ(shown.symbol, "person.3.fill");
    }
}

TEST_F(LibraryDecisionsTest, DetailButtonsForEveryStateWithAndWithoutActivity) {
    auto base = add("Planning");
    // Walks all 32 combinations of four states, four transcript states and busy or idle, so a new
    // rule that touches one button can't slip past in a rare combination.
    for (P state : {P::recording, P::processing, P::ready, P::failed}) {
        for (T transcript : {T::none, T::running, T::done, T::failed}) {
            for (bool busy : {false, true}) {
                DetailInputs in{base, std::nullopt, false, TranscriptionProvider::apple, false};
                in.recording.state = state;
                in.recording.transcriptState = transcript;
                if (busy) in.activity = "Copying to Google Drive…";
                auto d = detailView(in);
                // Names the combination when an expectation below fails. The values run together
                // without separators: state 2, transcript 1 and busy would read "21true".
                SCOPED_TRACE(testing::Message() << int(state) << int(transcript) << busy);
                EXPECT_EQ(d.transcribeLabel, transcript == T::done ? "Re-transcribe" : "Transcribe");
                // Transcribing needs a ready recording with no work running on it, while the Drive
                // button and the player below depend on the state alone.
                EXPECT_EQ(d.transcribeEnabled, state == P::ready && !busy);
                EXPECT_EQ(d.driveEnabled, state == P::ready);  // also while work runs
                EXPECT_EQ(d.player, state == P::ready);
                EXPECT_TRUE(d.exportMenuEnabled);
                EXPECT_TRUE(d.finderEnabled);
                EXPECT_TRUE(d.trashEnabled);  // also while work runs
                EXPECT_EQ(d.activityRow, in.activity);
                // Also for the recording being captured: the press says why it stays.
                in.beingCaptured = true;
                EXPECT_TRUE(detailView(in).trashEnabled);
            }
        }
    }
}

TEST_F(LibraryDecisionsTest, DetailTextsBannerAndPlayer) {
    auto r = add("Q3 “kick-off”");
    DetailInputs in{r, std::nullopt, false, TranscriptionProvider::deepgram, false};
    auto d = detailView(in);
    EXPECT_EQ(d.metaLine,
              Formatters::longDate(r.startedAt) + " · " + Formatters::durationText(1865) + " · Zoom Meeting");
    EXPECT_EQ(d.transcribeHelp, "Uses Deepgram – change in Settings › Transcription");
    in.provider = TranscriptionProvider::apple;
    EXPECT_EQ(detailView(in).transcribeHelp, "Uses Apple On-Device – change in Settings › Transcription");
    // Quotation marks inside the title are kept as they are, so they end up nested in the pair
    // that the question adds.
    EXPECT_EQ(d.confirmationTitle, "Move “Q3 “kick-off”” to the Trash?");
    EXPECT_EQ(d.driveLabel, "Copy to Google Drive");
    EXPECT_FALSE(d.errorBanner);

    // The error shows only once no work runs on the recording.
    in.recording.lastError = "The server said no.";
    // A sync time is enough to turn the copy label into the re-sync one, even while other work
    // runs.
    in.recording.driveSyncedAt = now;
    in.activity = "Transcribing…";
    d = detailView(in);
    EXPECT_FALSE(d.errorBanner);
    EXPECT_EQ(d.driveLabel, "Re-sync Drive");
    in.activity.reset();
    d = detailView(in);
    EXPECT_TRUE(d.errorBanner);
    EXPECT_EQ(d.errorText, "The server said no.");

    // A ready recording without a media file has no player.
    in.recording.mediaFileName.reset();
    EXPECT_FALSE(detailView(in).player);
    // A name that leads out of the recording's folder counts as no media file, although the state
    // is still ready.
    in.recording.mediaFileName = "../elsewhere.m4a";
    EXPECT_FALSE(detailView(in).player);
}

TEST_F(LibraryDecisionsTest, RevealTargetsTheMediaFileElseTheFolder) {
    auto r = add("Planning");
    // The media file carries the name of its folder: a folder "X" holds "X/X.m4a".
    EXPECT_EQ(revealTarget(r), r.folder / (r.folder.filename().string() + ".m4a"));
    r.mediaFileName.reset();
    EXPECT_EQ(revealTarget(r), r.folder);
    // Only a plain file name is accepted. Even "sub/file.m4a", which would stay inside the folder,
    // falls back to the folder itself.
    for (const char* name : {"", ".", "..", "../../etc/passwd", "sub/file.m4a"}) {
        r.mediaFileName = name;
        EXPECT_EQ(revealTarget(r), r.folder) << name;
    }
}

TEST_F(LibraryDecisionsTest, ExportMenuFollowsTheTranscriptOnDisk) {
    auto r = add("Planning");
    // Loads the transcript from disk on each call, so the same recording value gives a different
    // menu once a transcript has been saved.
    auto items = [&] {
        std::vector<std::string> texts;
        for (const auto& item : exportMenu(RecordingStore::loadTranscript(r).has_value())) texts.push_back(item.text);
        return texts;
    };
    EXPECT_THAT(items(), ElementsAre("Transcribe first to export"));
    EXPECT_EQ(exportMenu(false).front().action, std::nullopt);  // not a command
    // A transcript saved while the same recording stays shown.
    store->saveTranscript(transcriptOf({segment(1, "A", "Hello")}), r);
    EXPECT_THAT(items(), ElementsAre("Copy Transcript", "", "Export as Text (.txt)…", "Export as Markdown (.md)…",
                                     "Export as Subtitles (.srt)…"));
    // Position 1 divides the menu and has no action, so the commands sit at 0, 2, 3 and 4. Code
    // that maps a position to an action must allow for that gap.
    auto menu = exportMenu(true);
    EXPECT_EQ(menu[0].action, ExportAction::copyTranscript);
    EXPECT_EQ(menu[1].action, std::nullopt);
    EXPECT_EQ(menu[2].action, ExportAction::text);
    EXPECT_EQ(menu[3].action, ExportAction::markdown);
    EXPECT_EQ(menu[4].action, ExportAction::subtitles);
}

TEST_F(LibraryDecisionsTest, ExportWritesTheExactRenderingsAndReportsAFailedWrite) {
    auto r = add("Café sync");
    auto transcript = transcriptOf({segment(3.5, "Speaker 1", "Shalom – שלום"), segment(65, std::nullopt, "Bye")},
                                   {{"Speaker 1", "Dana"}});
    // Times are cut to whole seconds, so 3.5 becomes 00:03, and 65 becomes 01:05. The given name
    // replaces the speaker's label, and a segment without a speaker gets no prefix.
    EXPECT_EQ(clipboardText(transcript), "[00:03] Dana: Shalom – שלום\n\n[01:05] Bye");

    struct Row {
        ExportAction action;
        std::string expected;
        const char* extension;
    };
    const Row rows[] = {
        {ExportAction::text, transcript.plainText(true), "txt"},
        {ExportAction::markdown, transcript.markdown(r), "md"},
        {ExportAction::subtitles, transcript.srt(), "srt"},
    };
    for (const auto& row : rows) {
        auto file = exportFile(row.action, transcript, r);
        EXPECT_EQ(file.extension, row.extension);
        EXPECT_EQ(file.text, row.expected);
        auto target = dir / proposedExportFileName(r.title, file.extension);
        // Puts a file in the way first, so that the write has to replace existing content rather
        // than create a new file.
        writeFile(target, "an older file");
        EXPECT_EQ(writeExport(target, file.text), std::nullopt);
        EXPECT_EQ(readFile(target), row.expected);  // replaced, byte for byte
    }
    // The expected texts above come from the transcript's own renderers, so this checks separately
    // that the title reaches the Markdown.
    EXPECT_NE(exportFile(ExportAction::markdown, transcript, r).text.find("Café sync"), std::string::npos);

    // The parent folder doesn't exist and is not created, so the write fails. The message names
    // only the file, not its whole path.
    auto failure = writeExport(dir / "missing folder" / "Café sync.txt", "text");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->title, "Export failed");
    EXPECT_EQ(failure->message, "“Café sync.txt” couldn't be saved: No such file or directory.");
}

TEST(LibraryExportName, TheTitleCanNeverBecomeAPath) {
    struct Row {
        std::string title;
        const char* ext;
        const char* name;
    };
    // A slash becomes a hyphen and a control character becomes one space, while other punctuation
    // stays. "line\nbreak\ttab\x7f" ends in a space because its last character is replaced, not
    // trimmed. U+0085 takes two bytes in UTF-8 yet gives a single space, so replacement goes by
    // character, not by byte.
    const Row rows[] = {
        {"Weekly sync", "txt", "Weekly sync.txt"},
        {"Q3: “plans” & more…", "md", "Q3: “plans” & more….md"},
        {"../../etc/passwd", "srt", "..-..-etc-passwd.srt"},
        {"a/b", "txt", "a-b.txt"},
        {"line\nbreak\ttab\x7f", "txt", "line break tab .txt"},
        {"c1\u0085end", "txt", "c1 end.txt"},
        {"", "txt", "Transcript.txt"},
    };
    for (const auto& row : rows) EXPECT_EQ(proposedExportFileName(row.title, row.ext), row.name) << row.title;
}

}  // namespace
