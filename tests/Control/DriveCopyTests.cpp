/*
 * Checks copying recordings to the Drive folder, singly and as a pass over the library: what is
 * stored, what is notified and which activity is shown. Work is spawned on the harness's executor
 * and moves on when run() is called. Some tests copy real files, while others use a fake drive
 * whose gates hold copies half done, so that deletions, overlaps and second presses can be placed
 * at a chosen moment. The fake is assigned before makeController(), so that the controller is
 * built with it.
 */
#include "Async/Spawn.h"
#include "support/ControllerHarness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

// A successful copy clears an error left by an earlier copy, but an error from a failed
// transcription is still true afterwards and must stay.
TEST_F(ControllerTest, ACopyToDriveRecordsItsTimeAndClearsAnErrorUnlessTheTranscriptFailed) {
    struct Case {
        const char* name;
        TranscriptState transcript;
        std::optional<std::string> errorAfter;
    };
    const Case cases[] = {
        {"After a failed copy", TranscriptState::none, std::nullopt},
        {"After a transcript", TranscriptState::done, std::nullopt},
        {"After a failed transcription", TranscriptState::failed, "The engine said no."},
    };
    makeController();
    // Moves the clock away from the start time. It then stands still during a copy, which is why
    // the stored copy time can be compared with now() exactly.
    exec->advanceBy(12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = writeReadyRecord(c.name);
        touch(written.folder / "Transcript.md");
        // The record was written straight to disk after the controller was made, so the store
        // learns of it only by reading the library again.
        store->reload();
        auto r = *store->recording(written.id);
        r.transcriptState = c.transcript;
        // An error is set in all three cases, so an empty one afterwards proves that the copy
        // cleared it.
        r.lastError = c.transcript == TranscriptState::failed ? "The engine said no." : "Copying failed earlier.";
        store->save(r);

        spawn(exec, controller->syncToDrive(written.id));
        run();
        auto copied = *store->recording(written.id);
        EXPECT_EQ(copied.driveSyncedAt, now());
        EXPECT_EQ(copied.lastError, c.errorAfter);
        // Read back from disk, since a change made just in memory would pass the checks above and
        // be lost at the next start.
        EXPECT_EQ(recordOnDisk(written)->driveSyncedAt, now());
        auto destination = driveRoot / "Murmelode" / c.name;
        EXPECT_TRUE(fs::is_regular_file(destination / *written.mediaFileName));
        EXPECT_TRUE(fs::is_regular_file(destination / "Transcript.md"));
        EXPECT_FALSE(fs::exists(destination / "Transcript.txt"));  // none was made
        EXPECT_TRUE(controller->activities.get().empty());
    }
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(ControllerTest, AFailedCopyToDriveKeepsTheLastCopyTimeAndSaysWhy) {
    auto written = writeReadyRecord("Budget");
    makeController();
    auto r = *store->recording(written.id);
    auto earlier = now();
    r.driveSyncedAt = earlier;
    store->save(r);
    // A file where the Drive folder should be: the folder cannot be made.
    touch(dir / "blocked");
    settings->driveRootPath.set((dir / "blocked" / "Drive").string());
    // The clock moves on so that a copy time wrongly renewed by the failure would differ from the
    // earlier one.
    exec->advanceBy(5);

    spawn(exec, controller->syncToDrive(written.id));
    run();
    auto failed = *store->recording(written.id);
    ASSERT_TRUE(failed.lastError);
    EXPECT_NE(failed.lastError->find("blocked"), std::string::npos) << *failed.lastError;
    EXPECT_EQ(failed.driveSyncedAt, earlier);
    // A failed copy does not harm the recording itself, so it stays ready and can be copied again.
    EXPECT_EQ(failed.state, ProcessingState::ready);
    EXPECT_EQ(recordOnDisk(written)->lastError, failed.lastError);
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Google Drive sync failed", *failed.lastError}));
    EXPECT_TRUE(controller->activities.get().empty());
}

TEST_F(ControllerTest, CopyToDriveLeavesRecordingsThatAreNotReadyAlone) {
    drive = fakeDrive;
    makeController();
    auto processing = writeRecord("Processing", ProcessingState::processing, false, {"meeting-audio.m4a"});
    auto failed = writeRecord("Failed", ProcessingState::failed, false, {});
    store->reload();
    int changes = 0;
    // Counting changes also catches an activity that appears and goes again during the run, which
    // a look at the map afterwards would miss.
    auto c = controller->activities.observe([&] { ++changes; });
    // The third ID belongs to no recording, so an unknown one must be passed over as quietly as
    // one that is not ready.
    for (const auto& id : {processing.id, failed.id, Uuid::generate()}) spawn(exec, controller->syncToDrive(id));
    run();
    EXPECT_TRUE(fakeDrive->calls.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(store->recording(processing.id)->driveSyncedAt);
}

TEST_F(ControllerTest, ARecordingDeletedDuringItsCopyIsNotWrittenAgain) {
    drive = fakeDrive;
    fakeDrive->hold = true;
    makeController();
    // Both endings of a copy write to the record, one a time and the other an error, so both have
    // to notice that it has been deleted.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        auto written = writeReadyRecord(fails ? "Failing" : "Succeeding");
        store->reload();
        notifier->posted.clear();
        fakeDrive->error = fails ? std::make_exception_ptr(std::runtime_error("The disk is full.")) : nullptr;
        spawn(exec, controller->syncToDrive(written.id));
        run();
        // The copy is waiting at its gate here, so the deletion falls between its start and its
        // end.
        store->deleteRecording(*store->recording(written.id));
        // Whatever the deletion left in the folder is the reference: finishing the copy must
        // neither change the file nor create it again.
        auto onDiskBefore = readFile(written.folder / "recording.json");
        fakeDrive->openAll();
        run();
        EXPECT_FALSE(store->recording(written.id));
        EXPECT_EQ(readFile(written.folder / "recording.json"), onDiskBefore);
        EXPECT_TRUE(controller->activities.get().empty());
        // The failure is still announced although there is no record left to keep it in.
        if (fails)
            EXPECT_THAT(notifier->posted,
                        ElementsAre(FakeNotifier::Posted{"Google Drive sync failed", "The disk is full."}));
        else
            EXPECT_TRUE(notifier->posted.empty());
    }
}

TEST_F(ControllerTest, CopyingAllTakesTheReadyRecordingsNewestFirstOneAtATime) {
    drive = fakeDrive;
    fakeDrive->hold = true;
    // Days before the start time, so a larger number is older and −1 is a day later than the
    // start.
    auto day = [](int d) { return std::chrono::system_clock::from_time_t(startTime - d * 86400); };
    // Written oldest first, the reverse of the expected order, so the order of the copies cannot
    // come from the order of writing.
    auto oldest = writeReadyRecord("Oldest", day(3));
    auto failed = writeRecord("Failed", ProcessingState::failed, false, {}, day(2));
    auto middle = writeReadyRecord("Middle", day(1));
    auto newest = writeReadyRecord("Newest", day(0));
    makeController();

    controller->syncAllToDrive();
    EXPECT_TRUE(fakeDrive->calls.empty());  // the copies run in a task
    run();
    // Later changes to the library do not change this run.
    auto later = writeReadyRecord("Later", day(-1));
    // This recording is the newest of all and would be copied if the pass looked at the library
    // again; it must keep to the list it began with.
    store->reload();

    std::vector<Uuid> order;
    // Opening a gate ends that copy and lets the next begin, so calls grows from 1 to 3 during the
    // first two rounds and the third ends the last copy. The two spare rounds would let a surplus
    // copy show itself, and the bounds check skips gates that do not exist.
    for (std::size_t i = 0; i < 5; ++i) {
        if (i < fakeDrive->calls.size()) fakeDrive->calls[i]->gate->open();
        run();
    }
    for (const auto& call : fakeDrive->calls) order.push_back(call->recording.id);
    EXPECT_THAT(order, ElementsAre(newest.id, middle.id, oldest.id));
    EXPECT_EQ(fakeDrive->mostAtOnce, 1);
    EXPECT_TRUE(store->recording(newest.id)->driveSyncedAt);
    EXPECT_FALSE(store->recording(failed.id)->driveSyncedAt);
    EXPECT_FALSE(store->recording(later.id)->driveSyncedAt);
    EXPECT_TRUE(controller->activities.get().empty());
}

TEST_F(ControllerTest, CopyingAllGoesOnAfterAFailedCopy) {
    drive = fakeDrive;
    auto first = writeReadyRecord("First", std::chrono::system_clock::from_time_t(startTime));
    auto second = writeReadyRecord("Second", std::chrono::system_clock::from_time_t(startTime - 60));
    makeController();
    // The fake keeps this error for both copies, so a second call proves that the pass went on
    // after the first failure.
    fakeDrive->error = std::make_exception_ptr(std::runtime_error("No space left."));
    controller->syncAllToDrive();
    run();
    EXPECT_EQ(fakeDrive->calls.size(), 2u);
    EXPECT_EQ(store->recording(first.id)->lastError, "No space left.");
    EXPECT_EQ(store->recording(second.id)->lastError, "No space left.");
    // Each copy reports its own failure; there is no summary.
    EXPECT_EQ(notifier->titles(), (std::vector<std::string>{"Google Drive sync failed", "Google Drive sync failed"}));
}

// Overlapping work on one recording: which piece ends first must not leave an
// entry behind, and the entry shows the latest text of the work still running.
TEST_F(ControllerTest, OverlappingWorkOnOneRecordingEndsWithNoActivity) {
    // copy0 and copy1 are the first and the second copy started. They stand for positions 0 and 1
    // in fakeDrive->calls, whatever lies between them in starts.
    enum Work { copy0, copy1, transcription };
    struct Case {
        const char* name;
        std::vector<Work> starts;
        std::vector<Work> ends;
        std::vector<std::string> textAfterEachEnd;  // "" when the entry is gone
    };
    const std::string copying = AppController::copyingText;
    const std::string transcribingText = AppController::transcribingText;
    // In "three pieces" the transcription ends first while the second copy's text is on show, so
    // nothing changes. Ending the first copy still leaves the second, and the entry goes with that
    // one.
    const Case cases[] = {
        {"copy, then transcription; copy ends first",
         {copy0, transcription},
         {copy0, transcription},
         {transcribingText, ""}},
        {"transcription, then copy; transcription ends first",
         {transcription, copy0},
         {transcription, copy0},
         {copying, ""}},
        {"transcription, then copy; copy ends first",
         {transcription, copy0},
         {copy0, transcription},
         {transcribingText, ""}},
        {"two copies, first ends first", {copy0, copy1}, {copy0, copy1}, {copying, ""}},
        {"two copies, second ends first", {copy0, copy1}, {copy1, copy0}, {copying, ""}},
        {"three pieces", {copy0, transcription, copy1}, {transcription, copy0, copy1}, {copying, copying, ""}},
    };
    drive = fakeDrive;
    fakeDrive->hold = true;
    makeController();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = writeReadyRecord("Overlap " + std::to_string(++n));
        store->reload();
        // Emptied for each case so that positions 0 and 1 mean this case's copies.
        fakeDrive->calls.clear();
        // The previous case may have opened the gate. It must be closed before the start, or the
        // transcription would finish at once and overlap nothing.
        transcriber->gate.close();
        for (auto work : c.starts) {
            if (work == transcription)
                spawn(exec, controller->transcribe(written.id));
            else
                spawn(exec, controller->syncToDrive(written.id));
            // Lets each piece put up its text before the next one starts; otherwise the order of
            // the texts would not follow starts.
            run();
        }
        // Makes sure that the copies have reached the fake drive before their gates are indexed
        // below.
        ASSERT_EQ(fakeDrive->calls.size(),
                  static_cast<std::size_t>(std::count(c.starts.begin(), c.starts.end(), copy0) +
                                           std::count(c.starts.begin(), c.starts.end(), copy1)));
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            if (c.ends[i] == transcription)
                transcriber->gate.open();
            else
                fakeDrive->calls[c.ends[i] == copy0 ? 0 : 1]->gate->open();
            run();
            const auto& map = controller->activities.get();
            auto it = map.find(written.id);
            EXPECT_EQ(it == map.end() ? std::string() : it->second, c.textAfterEachEnd[i]) << "after end " << i;
            // isProcessing has to follow the entry: true while some text is shown, false once it
            // is gone.
            EXPECT_EQ(controller->isProcessing.get(), !c.textAfterEachEnd[i].empty());
        }
        EXPECT_TRUE(controller->activities.get().empty());
    }
}

}  // namespace

namespace {

// A second press while a pass runs would copy every recording twice over.
TEST_F(ControllerTest, CopyingAllWhileAPassRunsStartsNoSecondPass) {
    drive = fakeDrive;
    fakeDrive->hold = true;
    auto first = writeReadyRecord("First", std::chrono::system_clock::from_time_t(startTime));
    auto second = writeReadyRecord("Second", std::chrono::system_clock::from_time_t(startTime - 60));
    makeController();

    controller->syncAllToDrive();
    run();
    ASSERT_EQ(fakeDrive->calls.size(), 1u);
    EXPECT_TRUE(controller->isCopyingAllToDrive());
    // The first copy is still held at its gate, so this press falls in the middle of the pass.
    controller->syncAllToDrive();
    run();
    // Room for four copies, the number that two passes over two recordings would make, so a second
    // pass would show in the count below. The size is read anew in each round because opening a
    // gate may add a call.
    for (std::size_t i = 0; i < 4 && i < fakeDrive->calls.size(); ++i) {
        fakeDrive->calls[i]->gate->open();
        run();
    }
    ASSERT_EQ(fakeDrive->calls.size(), 2u);
    EXPECT_EQ(fakeDrive->calls[0]->recording.id, first.id);
    EXPECT_EQ(fakeDrive->calls[1]->recording.id, second.id);
    EXPECT_FALSE(controller->isCopyingAllToDrive());

    // Once the pass is over, the next press copies again.
    fakeDrive->hold = false;
    controller->syncAllToDrive();
    run();
    // Two more on top of the first two: recordings that already have a copy are copied again.
    EXPECT_EQ(fakeDrive->calls.size(), 4u);
    EXPECT_FALSE(controller->isCopyingAllToDrive());
}

}  // namespace
