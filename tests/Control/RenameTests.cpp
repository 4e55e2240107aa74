/*
 * Checks what renaming a recording or one of its speakers writes to the store and to the
 * recording's folder. A new title goes into the record and, if there is a readable transcript,
 * into its rendered text files; a speaker's name goes into transcript.json as well, raises the
 * revision and may start a new Drive copy. Most tests begin with transcribed(), rename through the
 * controller and then read the files back. Gates in the fakes hold a transcription or a copy open,
 * so that a rename can fall in the middle of it.
 */
#include "Async/Spawn.h"
#include "support/ControllerHarness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

class RenameTest : public ControllerTest {
protected:
    // A ready recording with a transcript of two speakers, loaded into the store.
    Recording transcribed(const std::string& name) {
        auto written = writeReadyRecord(name);
        written.transcriptState = TranscriptState::done;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when reload() reads the done state from it.
        std::ofstream(written.folder / "recording.json") << encodeRecording(written);
        store->reload();
        store->saveTranscript(transcriber->result, written);
        // Returns a copy, which keeps the old title after a rename. Tests therefore ask the store
        // again for the current record.
        return *store->recording(written.id);
    }
};

TEST_F(RenameTest, RenameTrimsSpacesAndTabsButKeepsLineBreaks) {
    struct Case {
        const char* title;
        const char* stored;
    };
    // Trimming ends at the first character that is not a space or tab, and a line break counts as
    // such: " \nNotes " loses its outer spaces but keeps the break. Inner spaces stay as well.
    const Case cases[] = {
        {"  Weekly sync  ", "Weekly sync"}, {"\tPlanning\t", "Planning"},
        {"\u00A0Ideas\u2003", "Ideas"},  // no-break and em space separate words too
        {"\u3000 Retro \u202F", "Retro"},   {"Two  words", "Two  words"},
        {"Minutes\n", "Minutes\n"},         {" \nNotes ", "\nNotes"},
    };
    makeController();
    auto r = transcribed("Meeting");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // r still has its first title in each round, and the result must not depend on it.
        controller->rename(r, c.title);
        EXPECT_EQ(store->recording(r.id)->title, c.stored);
        EXPECT_EQ(recordOnDisk(r)->title, c.stored);
        // Searching backwards from position 0 can only match at the very start, so this tests that
        // the file begins with the title line.
        EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind(std::string("# ") + c.stored + "\n", 0), 0u);
    }
}

TEST_F(RenameTest, ABlankTitleChangesNothing) {
    makeController();
    auto r = transcribed("Kept");
    auto markdown = readFile(r.folder / "Transcript.md");
    int changes = 0;
    // Unchanged titles and files would not reveal a needless save of the same values, but the
    // store's change notice does.
    auto c = store->observeRecordings([&] { ++changes; });
    for (const char* title : {"", "   ", "\t \u00A0\u3000"}) {
        SCOPED_TRACE(title);
        controller->rename(r, title);
        EXPECT_EQ(store->recording(r.id)->title, "Kept");
        EXPECT_EQ(recordOnDisk(r)->title, "Kept");
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), markdown);
}

TEST_F(RenameTest, RenameRewritesTheTranscriptRenderingsButNotTheDriveCopy) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    makeController();
    auto r = transcribed("Old title");
    // Marks the recording as copied before, the condition under which naming a speaker does start
    // a new copy. A title change must not.
    r.driveSyncedAt = now();
    store->save(r);
    auto json = readFile(r.folder / "transcript.json");
    // With the file gone, its presence afterwards proves that the rename wrote it.
    fs::remove(r.folder / "Transcript.txt");

    controller->rename(r, "New title");
    run();
    auto renamed = *store->recording(r.id);
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), transcriber->result.markdown(renamed));
    EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind("# New title\n", 0), 0u);
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), transcriber->result.plainText(true));
    EXPECT_EQ(readFile(r.folder / "transcript.json"), json);
    // The title is not part of the transcript, so the revision stays put.
    EXPECT_EQ(controller->transcriptRevision.get(), 0);
    EXPECT_TRUE(fakeDrive->calls.empty());
}

TEST_F(RenameTest, RenameWithoutATranscriptWritesNoTranscriptFiles) {
    auto written = writeReadyRecord("Untranscribed");
    makeController();
    controller->rename(written, "Renamed");
    EXPECT_EQ(store->recording(written.id)->title, "Renamed");
    EXPECT_FALSE(fs::exists(written.folder / "transcript.json"));
    EXPECT_FALSE(fs::exists(written.folder / "Transcript.md"));

    // Nor does a broken transcript get rewritten.
    std::ofstream(written.folder / "transcript.json") << "{ not json";
    controller->rename(written, "Again");
    EXPECT_EQ(store->recording(written.id)->title, "Again");
    EXPECT_FALSE(fs::exists(written.folder / "Transcript.md"));
}

TEST_F(RenameTest, RenamingARecordingNoLongerInTheLibraryDoesNothing) {
    makeController();
    auto r = transcribed("Gone");
    store->deleteRecording(r);
    auto before = readFile(r.folder / "recording.json");
    auto markdown = readFile(r.folder / "Transcript.md");
    // r is still a complete copy of the record, so saving it without looking it up first would
    // bring the recording back into the library.
    controller->rename(r, "Ghost");
    EXPECT_FALSE(store->recording(r.id));
    EXPECT_EQ(readFile(r.folder / "recording.json"), before);
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), markdown);
}

TEST_F(RenameTest, ARenameDuringATranscriptionReachesTheNewTranscript) {
    makeController();
    for (bool hadTranscript : {false, true}) {
        SCOPED_TRACE(hadTranscript ? "transcribed again" : "first transcript");
        auto r = hadTranscript ? transcribed("With transcript") : writeReadyRecord("Without transcript");
        store->reload();
        // Closed before the transcription is spawned, so that run() leaves it waiting and the
        // rename lands in the middle.
        transcriber->gate.close();
        spawn(exec, controller->transcribe(r.id));
        run();
        controller->rename(*store->recording(r.id), "Renamed meanwhile");
        transcriber->gate.open();
        run();
        // The finished transcription must update the stored record, not write back a copy from
        // when it began, or the old title would return.
        auto done = *store->recording(r.id);
        EXPECT_EQ(done.title, "Renamed meanwhile");
        EXPECT_EQ(done.transcriptState, TranscriptState::done);
        EXPECT_EQ(readFile(r.folder / "Transcript.md"), transcriber->result.markdown(done));
        EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind("# Renamed meanwhile\n", 0), 0u);
    }
}

TEST_F(RenameTest, NamingASpeakerStoresTheNameAsGivenAndRewritesTheFiles) {
    makeController();
    auto r = transcribed("Speakers");
    int revisions = 0;
    auto c = controller->transcriptRevision.observe([&] { ++revisions; });
    struct Case {
        const char* label;
        const char* name;
    };
    // Names are stored untouched: spaces stay, an empty name is still an entry, and a label
    // outside the transcript's two speakers is accepted.
    const Case cases[] = {{"Speaker 1", "  Dana "}, {"Speaker 2", ""}, {"Speaker 9", "Nobody"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both files are removed in every round, so neither can be left over from the round
        // before.
        for (const char* file : {"Transcript.md", "Transcript.txt"}) fs::remove(r.folder / file);
        controller->renameSpeaker(c.label, c.name, r);
        auto saved = RecordingStore::loadTranscript(r);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->speakerNames.at(c.label), c.name);
        EXPECT_EQ(saved->segments, transcriber->result.segments);
        EXPECT_EQ(readFile(r.folder / "Transcript.md"), saved->markdown(r));
        EXPECT_EQ(readFile(r.folder / "Transcript.txt"), saved->plainText(true));
    }
    // Each of the three calls counts once, even the one with the empty name.
    EXPECT_EQ(controller->transcriptRevision.get(), 3);
    EXPECT_EQ(revisions, 3);
    // The earlier names stay.
    EXPECT_EQ(RecordingStore::loadTranscript(r)->speakerNames.size(), 3u);
    EXPECT_NE(readFile(r.folder / "Transcript.md").find("Dana"), std::string::npos);
}

TEST_F(RenameTest, NamingASpeakerUsesTheStoredRecordForTheTitle) {
    makeController();
    auto r = transcribed("Old");
    // Keeps the title Old, so the heading checked below can only come from the store's record.
    auto stale = r;
    controller->rename(r, "Current");
    controller->renameSpeaker("Speaker 1", "Dana", stale);
    EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind("# Current\n", 0), 0u);
}

TEST_F(RenameTest, NamingASpeakerWithoutAReadableTranscriptDoesNothing) {
    makeController();
    auto r = writeReadyRecord("No transcript");
    store->reload();
    controller->renameSpeaker("Speaker 1", "Dana", r);
    // Valid JSON, but an array is not a transcript, so it must be left as it is and not replaced.
    std::ofstream(r.folder / "transcript.json") << "[]";
    controller->renameSpeaker("Speaker 1", "Dana", r);
    EXPECT_EQ(controller->transcriptRevision.get(), 0);
    EXPECT_EQ(readFile(r.folder / "transcript.json"), "[]");
    EXPECT_FALSE(fs::exists(r.folder / "Transcript.md"));
}

TEST_F(RenameTest, NamingASpeakerCopiesAgainOnlyWhatWasCopiedBefore) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    makeController();
    auto never = transcribed("Never copied");
    auto copied = transcribed("Copied before");
    // Only this recording has a copy date, which is what makes its copy due again after a speaker
    // is named.
    copied.driveSyncedAt = now();
    store->save(copied);

    controller->renameSpeaker("Speaker 1", "Dana", never);
    controller->renameSpeaker("Speaker 1", "Dana", copied);
    EXPECT_TRUE(fakeDrive->calls.empty());  // the copy runs in a task, not awaited
    run();
    ASSERT_EQ(fakeDrive->calls.size(), 1u);
    EXPECT_EQ(fakeDrive->calls[0]->recording.id, copied.id);

    // With Drive copying off nothing is copied at all.
    settings->driveSyncEnabled.set(false);
    controller->renameSpeaker("Speaker 2", "Lee", copied);
    run();
    // The count still stands at the one copy made earlier.
    EXPECT_EQ(fakeDrive->calls.size(), 1u);
}

TEST_F(RenameTest, ASpeakerNamedDuringACopyOfAllEndsWithNoActivity) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    // Each copy now waits at its own gate, so the test decides the order in which they end.
    fakeDrive->hold = true;
    makeController();
    auto r = transcribed("Copied");
    r.driveSyncedAt = now();
    store->save(r);

    controller->syncAllToDrive();
    run();
    controller->renameSpeaker("Speaker 1", "Dana", r);
    run();
    // Call 0 comes from copying everything and call 1 from the renamed speaker. Both are for the
    // same recording and run at once.
    ASSERT_EQ(fakeDrive->calls.size(), 2u);
    EXPECT_EQ(fakeDrive->running, 2);
    // The later copy ends first. The activity text has to survive that, because the earlier copy
    // is still running, and may only go when that one ends too.
    fakeDrive->calls[1]->gate->open();
    run();
    EXPECT_EQ(controller->activities.get().at(r.id), AppController::copyingText);
    fakeDrive->calls[0]->gate->open();
    run();
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
}

}  // namespace
