/*
 * Runs transcription through the controller against the harness's fakes and checks what the user
 * and the disk end up with. A test spawns transcribe(), calls run() to let the queued work
 * proceed, then compares the stored record, recording.json, the activity texts and the
 * notifications. Closing the fake transcriber's gate holds a transcription in flight, so a test
 * can act or look in the middle of one. Settings and the Drive fake are put in place before
 * makeController(), and a record written after it needs store->reload() before the controller can
 * find it.
 */
#include "Async/Spawn.h"
#include "support/ControllerHarness.h"
#include "Transcription/TranscriptionError.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

// Every text the recording's entry shows, in order; "(none)" when it is removed.
class ActivityLog {
public:
    // The callback fires on a change to the whole map, not just to this entry, and reads the
    // current value each time. It holds a reference to the controller, so the log must not outlive
    // it. Registering does not call back, which is why the list starts with the first text after
    // the stop.
    ActivityLog(AppController& controller, Uuid id)
        : connection_(controller.activities.observe([this, &controller, id] {
              const auto& map = controller.activities.get();
              auto it = map.find(id);
              texts.push_back(it == map.end() ? "(none)" : it->second);
          })) {}
    std::vector<std::string> texts;

private:
    // Declared after texts, so it is destroyed before the vector its callback appends to.
    Connection connection_;
};

// Follows one recording from the stop to the finished transcript with both automatic steps on. It
// pins the order of the steps: save, copy, transcribe, copy again.
TEST_F(ControllerTest, FinalizeWithDriveAndTranscriptionShowsEachStepsTextInTurn) {
    settings->driveSyncEnabled.set(true);
    settings->autoTranscribe.set(true);
    drive = fakeDrive;
    transcriber->progressTexts = {"Preparing audio…", "Transcribing your microphone…", "Transcribing the meeting…"};
    media->measuredDuration = 90;
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    // The id exists once the recording is active, so the log can start no earlier than this.
    ActivityLog log(*controller, id);

    controller->stopRecording();
    run();

    // "Saving recording…" and "Transcribing the meeting…" both appear twice because a Drive copy
    // runs inside another step: when the copy ends, the outer step's text comes back instead of
    // the entry vanishing. The closing "(none)" must come once, at the very end.
    EXPECT_THAT(log.texts,
                ElementsAre("Saving recording…", "Copying to Google Drive…", "Saving recording…", "Transcribing…",
                            "Preparing audio…", "Transcribing your microphone…", "Transcribing the meeting…",
                            "Copying to Google Drive…", "Transcribing the meeting…", "(none)"));
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
    EXPECT_TRUE(controller->transcribing.get().empty());

    // The first copy comes before any transcript, the second after it.
    ASSERT_EQ(fakeDrive->calls.size(), 2u);
    EXPECT_EQ(fakeDrive->calls[0]->recording.state, ProcessingState::ready);
    EXPECT_EQ(fakeDrive->calls[0]->recording.transcriptState, TranscriptState::none);
    EXPECT_EQ(fakeDrive->calls[1]->recording.transcriptState, TranscriptState::done);
    // The service gets the record as it was before it was marked running.
    ASSERT_EQ(transcriber->handedIn.size(), 1u);
    EXPECT_EQ(transcriber->handedIn[0].transcriptState, TranscriptState::none);
    // Compares pointers: the service must get the controller's own settings object, not a copy
    // with equal values.
    EXPECT_EQ(transcriber->settingsGiven[0], settings);

    auto r = *store->recording(id);
    EXPECT_EQ(r.transcriptState, TranscriptState::done);
    EXPECT_EQ(r.transcriptEngine, "Fake Engine");
    EXPECT_EQ(r.driveSyncedAt, now());
    EXPECT_FALSE(r.lastError);
    // The saved notice comes before the transcription result, in the order the user sees them.
    EXPECT_EQ(notifier->titles(), (std::vector<std::string>{"Recording saved", "Transcript ready"}));
    EXPECT_EQ(notifier->posted.back().body, r.title);
}

// Checks a transcription at two moments, while the service is working and after it has answered.
// The record starts out failed with an error text, so clearing that text is tested too.
TEST_F(ControllerTest, ASuccessfulTranscriptionWritesTheFilesAndMarksTheRecordDone) {
    auto written = writeReadyRecord("Weekly");
    makeController();
    auto earlier = *store->recording(written.id);
    earlier.transcriptState = TranscriptState::failed;
    earlier.lastError = "The earlier attempt failed.";
    store->save(earlier);
    // With the gate closed the first run() returns while the service is still busy, which makes
    // the running state observable.
    transcriber->gate.close();
    // Counts announcements separately from the revision's value, so a second notification would
    // show up even if the number were right.
    int revisions = 0;
    auto c = controller->transcriptRevision.observe([&] { ++revisions; });

    spawn(exec, controller->transcribe(written.id));
    run();
    auto running = *store->recording(written.id);
    EXPECT_EQ(running.transcriptState, TranscriptState::running);
    // The old error goes when the new attempt starts, not when it succeeds.
    EXPECT_FALSE(running.lastError);
    // The running state is written to disk as well, which is how a later start-up can tell that a
    // transcription was cut off.
    EXPECT_EQ(recordOnDisk(written)->transcriptState, TranscriptState::running);
    EXPECT_EQ(controller->activities.get().at(written.id), AppController::transcribingText);
    EXPECT_EQ(controller->transcribing.get(), std::set<Uuid>{written.id});

    transcriber->gate.open();
    run();
    auto done = *store->recording(written.id);
    EXPECT_EQ(done.transcriptState, TranscriptState::done);
    EXPECT_EQ(done.transcriptEngine, "Fake Engine");
    EXPECT_FALSE(done.lastError);
    EXPECT_EQ(done.state, ProcessingState::ready);
    EXPECT_EQ(recordOnDisk(written)->transcriptState, TranscriptState::done);
    EXPECT_EQ(controller->transcriptRevision.get(), 1);
    EXPECT_EQ(revisions, 1);
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_TRUE(controller->transcribing.get().empty());
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Transcript ready", "Weekly"}));

    // Reads the transcript back from disk, so this covers the stored file and not just the record
    // in memory.
    auto saved = RecordingStore::loadTranscript(done);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->segments, transcriber->result.segments);
    // The expected Markdown is rendered from the finished record, since the text depends on record
    // fields such as the title.
    EXPECT_EQ(readFile(written.folder / "Transcript.md"), transcriber->result.markdown(done));
    EXPECT_EQ(readFile(written.folder / "Transcript.txt"), transcriber->result.plainText(true));
    EXPECT_FALSE(fs::exists(driveRoot));  // Drive copying is off
}

// With no factory for a fake, the controller falls back to the real service. The expected message
// is built for deepgram, so a match shows that the service worked from the settings changed here.
TEST_F(ControllerTest, WithoutATranscriberTheTranscriptionServiceRunsOnTheControllersSettings) {
    makeTranscriber = nullptr;
    settings->provider.set(TranscriptionProvider::deepgram);  // and no key stored
    auto written = writeReadyRecord("Keyless");
    makeController();
    spawn(exec, controller->transcribe(written.id));
    run();
    std::string text = TranscriptionError::missingAPIKey(TranscriptionProvider::deepgram).what();
    EXPECT_EQ(store->recording(written.id)->transcriptState, TranscriptState::failed);
    EXPECT_EQ(store->recording(written.id)->lastError, text);
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Transcription failed", text}));
    EXPECT_TRUE(controller->activities.get().empty());
}

// Covers the guard at the start of transcribe(): a recording in another state than ready, or an
// unknown id, must cause no visible activity, no service call, no notice and no write.
TEST_F(ControllerTest, TranscribeLeavesRecordingsThatAreNotReadyAlone) {
    makeController();
    struct Case {
        const char* name;
        ProcessingState state;
    };
    const Case cases[] = {{"Still recording", ProcessingState::recording},
                          {"Processing", ProcessingState::processing},
                          {"Failed", ProcessingState::failed}};
    std::vector<Recording> records;
    for (const auto& c : cases) records.push_back(writeRecord(c.name, c.state, false, {"meeting-audio.m4a"}));
    // The records were written after the controller was made. Without the reload their ids would
    // be unknown and the test would pass for the wrong reason.
    store->reload();
    int changes = 0;
    // Counts changes because a text that was set and cleared again would leave the map empty and
    // go unnoticed.
    auto c = controller->activities.observe([&] { ++changes; });

    for (const auto& r : records) spawn(exec, controller->transcribe(r.id));
    spawn(exec, controller->transcribe(Uuid::generate()));  // not in the library
    run();

    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(transcriber->handedIn.empty());
    EXPECT_TRUE(notifier->posted.empty());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(recordOnDisk(records[i])->transcriptState, TranscriptState::none);
        EXPECT_EQ(recordOnDisk(records[i])->state, cases[i].state);
    }
}

// Separates two meanings of "running": the state in the file, which may be left over from an
// earlier process, and a transcription this process is really doing. Just the second one may
// refuse a request.
TEST_F(ControllerTest, ARunningStateLeftOnDiskBlocksNothingButATranscriptionInFlightDoes) {
    auto written = writeReadyRecord("Cut off");
    auto stale = written;
    stale.transcriptState = TranscriptState::running;  // an earlier run quit during a transcription
    // Writes the file directly, before the controller exists, so that start-up finds it. The
    // temporary stream closes at the end of this statement, so the file is complete by then.
    std::ofstream(written.folder / "recording.json") << encodeRecording(stale);
    makeController();
    run();
    // Start-up ended it: no process runs it any more.
    EXPECT_EQ(store->recording(written.id)->transcriptState, TranscriptState::failed);

    transcriber->gate.close();
    spawn(exec, controller->transcribe(written.id));
    run();
    ASSERT_EQ(transcriber->handedIn.size(), 1u);

    // A second request while this process transcribes it is refused.
    spawn(exec, controller->transcribe(written.id));
    run();
    EXPECT_EQ(transcriber->handedIn.size(), 1u);
    // Exactly one transcription is inside the service. Together with the count above it shows that
    // the second request did not reach it.
    EXPECT_EQ(transcriber->running, 1);

    transcriber->gate.open();
    run();
    EXPECT_EQ(store->recording(written.id)->transcriptState, TranscriptState::done);
    // A single notice proves the second request was dropped and not queued until the gate opened.
    EXPECT_EQ(notifier->titles(), std::vector<std::string>{"Transcript ready"});

    // Once it is over the recording may be transcribed again.
    spawn(exec, controller->transcribe(written.id));
    run();
    EXPECT_EQ(transcriber->handedIn.size(), 2u);
    // Two stored transcripts, so two steps of the revision; the refused request added none.
    EXPECT_EQ(controller->transcriptRevision.get(), 2);
}

// A failure belongs to the transcript alone: the recording itself stays ready, so it can be tried
// again.
TEST_F(ControllerTest, AFailedTranscriptionMarksTheTranscriptFailedAndSaysWhy) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    // One error of the program's own type and one from the standard library. For both, the text
    // the user reads must be exactly what().
    const Case cases[] = {
        {"service error", std::make_exception_ptr(TranscriptionError::noSpeech()),
         TranscriptionError::noSpeech().what()},
        {"platform error", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
         std::system_error(std::make_error_code(std::errc::io_error)).what()},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = writeReadyRecord(c.name);
        store->reload();
        // One controller serves both cases, so the notices of the previous case have to go before
        // the next is judged.
        notifier->posted.clear();
        transcriber->error = c.error;
        spawn(exec, controller->transcribe(written.id));
        run();
        auto r = *store->recording(written.id);
        EXPECT_EQ(r.transcriptState, TranscriptState::failed);
        EXPECT_EQ(r.lastError, c.text);
        EXPECT_EQ(r.state, ProcessingState::ready);
        EXPECT_EQ(recordOnDisk(written)->lastError, c.text);
        EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Transcription failed", c.text}));
        EXPECT_TRUE(controller->activities.get().empty());
        EXPECT_TRUE(controller->transcribing.get().empty());
        // Stays 0 across both cases, because the revision moves when a transcript is stored and
        // neither attempt gets that far.
        EXPECT_EQ(controller->transcriptRevision.get(), 0);
        EXPECT_FALSE(fs::exists(written.folder / "transcript.json"));
    }
}

// Guards against finishing with the record as it was when the transcription began. Saving that old
// copy would undo the rename and the Drive time, so the result has to be merged into the current
// record.
TEST_F(ControllerTest, WorkDoneOnTheRecordDuringATranscriptionIsKept) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    auto written = writeReadyRecord("Draft title");
    makeController();
    transcriber->gate.close();
    spawn(exec, controller->transcribe(written.id));
    run();

    // Meanwhile the user renames it and copies it to Drive.
    controller->rename(*store->recording(written.id), "Final title");
    spawn(exec, controller->syncToDrive(written.id));
    run();
    auto copiedAt = store->recording(written.id)->driveSyncedAt;
    ASSERT_TRUE(copiedAt);

    // Moves the clock so the two Drive copies get different times. Without it both would carry the
    // same stamp and the later copy could not be told from the first.
    exec->advanceBy(30);
    transcriber->gate.open();
    run();
    auto r = *store->recording(written.id);
    EXPECT_EQ(r.title, "Final title");
    EXPECT_EQ(r.transcriptState, TranscriptState::done);
    // The copy after the transcription is the later one.
    EXPECT_EQ(r.driveSyncedAt, now());
    EXPECT_NE(r.driveSyncedAt, copiedAt);
    // Searching backwards from position 0 can match only at the start, so this tests that the file
    // begins with the new title.
    EXPECT_EQ(readFile(written.folder / "Transcript.md").rfind("# Final title\n", 0), 0u);
    EXPECT_EQ(notifier->posted.back(), (FakeNotifier::Posted{"Transcript ready", "Final title"}));
    EXPECT_EQ(recordOnDisk(written)->title, "Final title");
}

// Deleting does not stop the service, which still answers later. That answer, good or bad, must
// not bring the record or its files back.
TEST_F(ControllerTest, ARecordingDeletedDuringATranscriptionIsNotWrittenAgain) {
    makeController();
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        auto written = writeReadyRecord(fails ? "Failing" : "Succeeding");
        store->reload();
        // The previous pass left the gate open, so it is closed again for each outcome.
        transcriber->gate.close();
        transcriber->error = fails ? std::make_exception_ptr(TranscriptionError::noSpeech()) : nullptr;
        notifier->posted.clear();
        spawn(exec, controller->transcribe(written.id));
        run();
        store->deleteRecording(*store->recording(written.id));
        run();
        // Taken after the deletion, so the comparison below holds whatever the deletion left there
        // and fails if the late result writes to it.
        auto onDiskBefore = readFile(written.folder / "recording.json");

        transcriber->gate.open();
        run();
        EXPECT_FALSE(store->recording(written.id));
        EXPECT_EQ(readFile(written.folder / "recording.json"), onDiskBefore);
        EXPECT_FALSE(fs::exists(written.folder / "transcript.json"));
        EXPECT_FALSE(fs::exists(written.folder / "Transcript.md"));
        EXPECT_TRUE(controller->activities.get().empty());
        EXPECT_TRUE(controller->transcribing.get().empty());
        // A failure is still reported; a success has nowhere to go.
        if (fails)
            EXPECT_EQ(notifier->titles(), std::vector<std::string>{"Transcription failed"});
        else
            EXPECT_TRUE(notifier->posted.empty());
    }
}

// The service may keep the progress callback and call it after it has returned. Such a call must
// neither show a stale text nor touch a controller that no longer exists.
TEST_F(ControllerTest, AProgressReportAfterTheTranscriptionEndedChangesNothing) {
    auto written = writeReadyRecord("Late");
    makeController();
    spawn(exec, controller->transcribe(written.id));
    run();
    ASSERT_TRUE(transcriber->lastProgress);
    int changes = 0;
    auto c = controller->activities.observe([&] { ++changes; });
    transcriber->lastProgress("Too late…");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(controller->activities.get().empty());
    // Keeps a copy of the callback that outlives the controller. The last call has no expectation
    // after it; surviving the call is the test.
    auto progress = transcriber->lastProgress;
    transcriber->lastProgress = nullptr;
    controller.reset();  // nor once the controller is gone
    progress("Later still…");
}

// The service succeeds but the result cannot be written, which must count as a failure from the
// user's view. The folder put in the file's place has a folder inside it, so a plain remove cannot
// clear it out of the way.
TEST_F(ControllerTest, ATranscriptThatCannotBeStoredIsAFailureNotReady) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    auto written = writeReadyRecord("Full disk");
    // A folder in its place fails the write as a full disk would.
    fs::create_directories(written.folder / "transcript.json" / "inside");
    makeController();
    spawn(exec, controller->transcribe(written.id));
    run();

    auto r = *store->recording(written.id);
    EXPECT_EQ(r.transcriptState, TranscriptState::failed);
    ASSERT_TRUE(r.lastError);
    EXPECT_THAT(*r.lastError, ::testing::StartsWith("Couldn't save the transcript: "));
    EXPECT_EQ(recordOnDisk(written)->transcriptState, TranscriptState::failed);
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Transcription failed", *r.lastError}));
    EXPECT_EQ(controller->transcriptRevision.get(), 0);
    // Drive sync is on, yet no copy is made: the copy after a transcription depends on the
    // transcript having been stored.
    EXPECT_TRUE(fakeDrive->calls.empty());  // nothing new to copy
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_TRUE(controller->transcribing.get().empty());
    // Loading gives no transcript here, and does not throw, although something exists under that
    // name.
    EXPECT_EQ(RecordingStore::loadTranscript(r), std::nullopt);
}

}  // namespace
