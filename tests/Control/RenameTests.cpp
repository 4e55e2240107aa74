/*
 * Drives the controller's title and speaker-name changes against recordings in real folders, then
 * compares the store's record, recording.json and the rendered transcript files with what was
 * asked for. A test sets its options and Drive before makeController(), because the controller is
 * built from them. Tasks such as a transcription or a Drive copy move on when run() is called, so
 * the place of run() decides what has happened by the next check. The tests near the end use the
 * checked calls, which return whether the change was stored and a problem text for the user.
 */
#include "Async/Spawn.h"
#include "Core/Log.h"
#include "support/ControllerHarness.h"
#include "support/FileSizeLimit.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using murmelode::test::FileSizeLimit;
using ::testing::ElementsAre;

namespace {

class RenameTest : public ControllerTest {
protected:
    // A ready recording with a transcript of two speakers, loaded into the store.
    Recording transcribed(const std::string& name) {
        auto written = writeReadyRecord(name);
        written.transcriptState = TranscriptState::done;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when reload() reads it. The reload has to come before saveTranscript(), so that the
        // store already knows the recording as done.
        std::ofstream(written.folder / "recording.json") << encodeRecording(written);
        store->reload();
        store->saveTranscript(transcriber->result, written);
        return *store->recording(written.id);
    }
};

TEST_F(RenameTest, RenameTrimsSpacesAndTabsButKeepsLineBreaks) {
    struct Case {
        const char* title;
        const char* stored;
    };
    // Trimming stops at a line break: in " \nNotes " the space before the break and the one at the
    // end go, but the break stays. Spaces inside a title are left alone, as "Two  words" shows.
    const Case cases[] = {
        {"  Weekly sync  ", "Weekly sync"}, {"\tPlanning\t", "Planning"},
        {"\u00A0Ideas\u2003", "Ideas"},  // no-break and em space separate words too
        {"\u3000 Retro \u202F", "Retro"},   {"Two  words", "Two  words"},
        {"Minutes\n", "Minutes\n"},         {" \nNotes ", "\nNotes"},
    };
    makeController();
    auto r = transcribed("Meeting");
    // The same r goes in each round, though its title is out of date after the first. Its folder
    // is still where the files are read, so a rename must not move the folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        controller->rename(r, c.title);
        EXPECT_EQ(store->recording(r.id)->title, c.stored);
        EXPECT_EQ(recordOnDisk(r)->title, c.stored);
        // rfind with position 0 can match only at the very start, so 0 means "begins with". For
        // the title "Minutes\n" this asks for two line breaks after the heading text.
        EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind(std::string("# ") + c.stored + "\n", 0), 0u);
    }
}

TEST_F(RenameTest, ABlankTitleChangesNothing) {
    makeController();
    auto r = transcribed("Kept");
    auto markdown = readFile(r.folder / "Transcript.md");
    int changes = 0;
    // Counts store notifications, so a rename that saved the old title once more would be noticed
    // even though the titles compare equal.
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
    // Marks the recording as copied before. Without it the empty list of Drive calls below would
    // prove little, since a recording never copied is not copied again after a speaker change
    // either.
    r.driveSyncedAt = now();
    store->save(r);
    auto json = readFile(r.folder / "transcript.json");
    // plainText() is not given the recording, so a new title leaves this text the same. Removing
    // the file first is what shows that the rename wrote it.
    fs::remove(r.folder / "Transcript.txt");

    controller->rename(r, "New title");
    // Gives a copy task, if the rename had queued one, the chance to start. Without this the check
    // for no Drive calls would pass too early.
    run();
    auto renamed = *store->recording(r.id);
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), transcriber->result.markdown(renamed));
    EXPECT_EQ(readFile(r.folder / "Transcript.md").rfind("# New title\n", 0), 0u);
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), transcriber->result.plainText(true));
    EXPECT_EQ(readFile(r.folder / "transcript.json"), json);
    // The revision follows the transcript's own content. A new title changes the renderings but
    // not transcript.json, so the count stays at 0.
    EXPECT_EQ(controller->transcriptRevision.get(), 0);
    EXPECT_TRUE(fakeDrive->calls.empty());
}

TEST_F(RenameTest, RenameWithoutATranscriptWritesNoTranscriptFiles) {
    // Written before makeController(), so the store finds the record without a reload(). Tests
    // that write a record afterwards call reload() themselves.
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
    // Both files are read after the deletion, so the comparison covers what rename() does and not
    // what deleting did.
    auto before = readFile(r.folder / "recording.json");
    auto markdown = readFile(r.folder / "Transcript.md");
    controller->rename(r, "Ghost");
    EXPECT_FALSE(store->recording(r.id));
    EXPECT_EQ(readFile(r.folder / "recording.json"), before);
    EXPECT_EQ(readFile(r.folder / "Transcript.md"), markdown);
}

TEST_F(RenameTest, ARenameDuringATranscriptionReachesTheNewTranscript) {
    makeController();
    // The first round has no older transcript to fall back on. The second already has files whose
    // heading carries the old title, which the new transcript must replace.
    for (bool hadTranscript : {false, true}) {
        SCOPED_TRACE(hadTranscript ? "transcribed again" : "first transcript");
        auto r = hadTranscript ? transcribed("With transcript") : writeReadyRecord("Without transcript");
        store->reload();
        // With the gate closed, the first run() takes the transcription as far as the gate and
        // leaves it waiting there. The rename then surely falls in the middle, and opening the
        // gate lets the second run() finish the work.
        transcriber->gate.close();
        spawn(exec, controller->transcribe(r.id));
        run();
        controller->rename(*store->recording(r.id), "Renamed meanwhile");
        transcriber->gate.open();
        run();
        // Read again after the end, since markdown() takes the title from the record it is given.
        // A transcription that rendered with the title it saw at its start would fail here.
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
    // Unlike a title, a speaker name is not trimmed. An empty name is stored as an entry too, and
    // so is a name for "Speaker 9", a label outside the two speakers of the transcript.
    const Case cases[] = {{"Speaker 1", "  Dana "}, {"Speaker 2", ""}, {"Speaker 9", "Nobody"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A name for an unused label need not change the rendered text, so old files could pass
        // the comparison. Removing them first makes their presence proof of a rewrite.
        for (const char* file : {"Transcript.md", "Transcript.txt"}) fs::remove(r.folder / file);
        controller->renameSpeaker(c.label, c.name, r);
        auto saved = RecordingStore::loadTranscript(r);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->speakerNames.at(c.label), c.name);
        EXPECT_EQ(saved->segments, transcriber->result.segments);
        EXPECT_EQ(readFile(r.folder / "Transcript.md"), saved->markdown(r));
        EXPECT_EQ(readFile(r.folder / "Transcript.txt"), saved->plainText(true));
    }
    // One step for each of the three calls, the empty name and the unused label included, and one
    // notification for each step.
    EXPECT_EQ(controller->transcriptRevision.get(), 3);
    EXPECT_EQ(revisions, 3);
    // The earlier names stay.
    EXPECT_EQ(RecordingStore::loadTranscript(r)->speakerNames.size(), 3u);
    // Looks for the bare name because it was stored with its spaces, as "  Dana ".
    EXPECT_NE(readFile(r.folder / "Transcript.md").find("Dana"), std::string::npos);
}

TEST_F(RenameTest, NamingASpeakerUsesTheStoredRecordForTheTitle) {
    makeController();
    auto r = transcribed("Old");
    // This copy keeps the title "Old" whatever happens to r. The heading must therefore come from
    // the stored record, found again for the stale one passed in.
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
    // "[]" is valid JSON but not a transcript, so this goes further than the missing file above.
    // The file must keep these exact bytes and no rendering may appear.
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
    // The two recordings are prepared alike except for driveSyncedAt, so that field alone decides
    // which of them is copied again.
    auto never = transcribed("Never copied");
    auto copied = transcribed("Copied before");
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
    // The recording still counts as copied before, so only the setting can hold the copy back. The
    // count stays at the one call made earlier.
    controller->renameSpeaker("Speaker 2", "Lee", copied);
    run();
    EXPECT_EQ(fakeDrive->calls.size(), 1u);
}

TEST_F(RenameTest, ASpeakerNamedDuringACopyOfAllEndsWithNoActivity) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    // Makes each copy wait at its own gate, so that two copies of the same recording can overlap
    // and be finished in a chosen order.
    fakeDrive->hold = true;
    makeController();
    auto r = transcribed("Copied");
    r.driveSyncedAt = now();
    store->save(r);

    controller->syncAllToDrive();
    run();
    controller->renameSpeaker("Speaker 1", "Dana", r);
    run();
    ASSERT_EQ(fakeDrive->calls.size(), 2u);
    EXPECT_EQ(fakeDrive->running, 2);
    // The later copy, started by the speaker name, ends first. The activity must stay, because the
    // copy from syncAllToDrive() is still waiting; if the first to finish removed the entry, at()
    // would throw.
    fakeDrive->calls[1]->gate->open();
    run();
    EXPECT_EQ(controller->activities.get().at(r.id), AppController::copyingText);
    fakeDrive->calls[0]->gate->open();
    run();
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
}

}  // namespace

namespace {

// Renames the user waits on: what could not be written changes nothing and says why.
class CheckedRenameTest : public RenameTest {
protected:
    // One way to make a write fail. The what text also serves as the title of the recording, and
    // reason is the part of the message between the colon and the full stop.
    struct Failure {
        const char* what;
        std::function<void(const Recording&)> breakIt;  // none: a file-size limit during the rename
        const char* reason;
    };
    static std::vector<Failure> failures() {
        return {{"file-size limit", nullptr, "File too large"},
                {"folder deleted from outside", [](const Recording& r) { fs::remove_all(r.folder); },
                 "the recording's folder is no longer there"}};
    }
};

TEST_F(CheckedRenameTest, ATitleThatCannotBeWrittenKeepsTheStoredTitle) {
    makeController();
    for (const auto& f : failures()) {
        SCOPED_TRACE(f.what);
        auto r = transcribed(f.what);
        // Read before breakIt runs, since one of the failures removes the whole folder.
        const auto markdown = readFile(r.folder / "Transcript.md");
        if (f.breakIt) f.breakIt(r);
        int changes = 0;
        auto c = store->observeRecordings([&] { ++changes; });
        AppController::RenameOutcome outcome;
        {
            // Stays empty when breakIt has already done the damage. Otherwise the limit covers
            // just the rename and ends with this block, before the checks and before the next
            // round writes its files.
            std::optional<FileSizeLimit> limit;
            if (!f.breakIt) limit.emplace(16);
            outcome = controller->renameChecked(r, "New title");
        }
        EXPECT_FALSE(outcome.stored);
        EXPECT_EQ(outcome.problem, std::string("Couldn't save the title: ") + f.reason + ".");
        EXPECT_EQ(store->recording(r.id)->title, f.what);
        // The store must not announce a title it then fails to keep, so observers hear nothing.
        EXPECT_EQ(changes, 0);
        if (!f.breakIt) {
            EXPECT_EQ(recordOnDisk(r)->title, f.what);
            EXPECT_EQ(readFile(r.folder / "Transcript.md"), markdown);
        } else {
            EXPECT_FALSE(fs::exists(r.folder));  // nothing recreated
        }
    }

    // Blank: nothing stored and nothing to say.
    auto r = transcribed("Kept");
    auto blank = controller->renameChecked(r, " \t");
    EXPECT_FALSE(blank.stored);
    EXPECT_EQ(blank.problem, "");
}

TEST_F(CheckedRenameTest, ATitleSavedWhoseRenderingCannotBeRewrittenSaysWhich) {
    makeController();
    auto r = transcribed("Old");
    fs::remove(r.folder / "Transcript.md");
    // A directory with something in it now stands where the file belongs. It can neither be opened
    // for writing nor be replaced by renaming a file over it, so this rendering fails while
    // recording.json can still be written.
    fs::create_directories(r.folder / "Transcript.md" / "inside");
    std::vector<std::string> logged;
    // The sink refers to the local vector, so it has to be taken away again before the test ends.
    Log::setSink([&](const std::string& line) { logged.push_back(line); });
    auto outcome = controller->renameChecked(r, "New");
    Log::setSink(nullptr);
    EXPECT_TRUE(outcome.stored);
    EXPECT_THAT(outcome.problem,
                ::testing::StartsWith("The title is saved, but \u201CTranscript.md\u201D couldn't be rewritten: "));
    EXPECT_EQ(store->recording(r.id)->title, "New");
    EXPECT_EQ(recordOnDisk(r)->title, "New");
    EXPECT_EQ(readFile(r.folder / "Transcript.txt"), transcriber->result.plainText(true));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], ::testing::HasSubstr("Transcript.md"));

    // The directory is still in the way. That does not keep the next title from being stored.
    auto done = controller->renameChecked(r, "Newer");
    EXPECT_TRUE(done.stored);
}

TEST_F(CheckedRenameTest, ASpeakerNameThatCannotBeWrittenKeepsTheStoredNames) {
    makeController();
    for (const auto& f : failures()) {
        SCOPED_TRACE(f.what);
        auto r = transcribed(f.what);
        // Speaker names live in transcript.json, so this is the file that must survive a failed
        // write unchanged, along with the rendering made from it.
        const auto json = readFile(r.folder / "transcript.json");
        const auto markdown = readFile(r.folder / "Transcript.md");
        if (f.breakIt) f.breakIt(r);
        // Compared with its value just before the call, so the check does not depend on what
        // earlier rounds did to the count.
        const auto revision = controller->transcriptRevision.get();
        AppController::RenameOutcome outcome;
        {
            std::optional<FileSizeLimit> limit;
            if (!f.breakIt) limit.emplace(16);
            outcome = controller->renameSpeakerChecked("Speaker 1", "Dana", r);
        }
        EXPECT_FALSE(outcome.stored);
        EXPECT_EQ(outcome.problem, std::string("Couldn't save the name: ") + f.reason + ".");
        EXPECT_EQ(controller->transcriptRevision.get(), revision);
        if (!f.breakIt) {
            EXPECT_EQ(readFile(r.folder / "transcript.json"), json);
            EXPECT_EQ(readFile(r.folder / "Transcript.md"), markdown);
        } else {
            EXPECT_FALSE(fs::exists(r.folder));
        }
    }

    // A transcript that cannot be read: nothing stored, and said so.
    auto r = transcribed("Broken");
    // Replaces the good transcript that transcribed() has just saved. The folder can be written
    // to, so the failure comes from reading.
    std::ofstream(r.folder / "transcript.json") << "[]";
    auto unread = controller->renameSpeakerChecked("Speaker 1", "Dana", r);
    EXPECT_FALSE(unread.stored);
    EXPECT_EQ(unread.problem, "Couldn't save the name: the transcript could not be read.");
}

TEST_F(CheckedRenameTest, ASpeakerNameSavedWhoseRenderingCannotBeRewrittenIsShownAndSaysWhich) {
    makeController();
    auto r = transcribed("Speakers");
    std::vector<Uuid> saved;
    // Collects the ids announced as saved. One is expected although a rendering fails, because the
    // name itself did reach transcript.json.
    auto c = controller->transcriptSaved.connect([&](Uuid id) { saved.push_back(id); });
    fs::remove(r.folder / "Transcript.txt");
    fs::create_directories(r.folder / "Transcript.txt" / "inside");
    // Swallows whatever is logged about the failure; this test looks at the outcome and the signal
    // instead.
    Log::setSink([](const std::string&) {});
    auto outcome = controller->renameSpeakerChecked("Speaker 1", "Dana", r);
    Log::setSink(nullptr);
    EXPECT_TRUE(outcome.stored);
    EXPECT_THAT(outcome.problem,
                ::testing::StartsWith("The name is saved, but \u201CTranscript.txt\u201D couldn't be rewritten: "));
    EXPECT_EQ(RecordingStore::loadTranscript(r)->speakerNames.at("Speaker 1"), "Dana");
    EXPECT_THAT(saved, ElementsAre(r.id));  // the view of this recording reloads
}

}  // namespace
