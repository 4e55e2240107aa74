/*
 * Checks what an AppController does while it is built and how it repairs a library left behind by
 * an interrupted run. Start-up works on what is on disk, so the tests write records, track files
 * and temporary folders first, then call makeController, and use run for the rendering queued by
 * recovery. Results are read both from the store and from recording.json, because the two have to
 * agree after a restart. Two further tests cover the shared instance and the map of activities
 * that isProcessing is derived from.
 */
#include "support/ControllerHarness.h"
#include "Recording/MediaProcessorError.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

using Phase = AppController::Phase;

TEST_F(ControllerTest, StartUpWithAnEmptyLibraryStartsNothing) {
    makeController();
    EXPECT_TRUE(store->recordings().empty());
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
    // Checked without calling run first: with nothing to recover, start-up must not leave any work
    // in the queue.
    EXPECT_EQ(exec->pendingJobs(), 0u);
    EXPECT_EQ(permissions->refreshes, 1);
    EXPECT_EQ(notifier->setUpCalls, 1);
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(evidence->polls, 1);  // the monitor's first poll
}

// Each event is stored together with the state the store shows at that moment, which reveals how
// far start-up has got. The record is absent before the library is loaded, recording once it is
// loaded and processing after recovery has saved it.
TEST_F(ControllerTest, StartUpRunsInOrder) {
    auto interrupted = writeRecord("Interrupted", ProcessingState::recording, false, {"meeting-audio.m4a"});
    std::vector<std::string> events;
    // Looks the record up anew on each call. A copy taken once would show the same state in all
    // events.
    auto stateInStore = [&] {
        auto r = store->recording(interrupted.id);
        return r ? std::string(rawValue(r->state)) : std::string("absent");
    };
    permissions->onEvent = [&](const std::string& e) { events.push_back(e + ":" + stateInStore()); };
    evidence->onPoll = [&] {
        // Both callbacks have to be in place before the first poll; a meeting found by that poll
        // would otherwise have nobody to tell.
        bool callbacksSet = zoom->onMeetingStarted && zoom->onMeetingEnded;
        events.push_back(std::string("poll:") + stateInStore() + (callbacksSet ? ":callbacks" : ":none"));
    };
    notifier->onEvent = [&](const std::string& e) {
        // Other notifier events are left out so that the list holds start-up steps only.
        if (e == "setUp") events.push_back("setUp:" + stateInStore());
    };
    makeController();
    // Added after makeController has returned and before run, so processing here means that
    // recovery saves the record within start-up and leaves only the rendering for later.
    events.push_back("returned:" + stateInStore());
    // Permissions before the library is loaded, Zoom watched with its callbacks set,
    // notifications set up, then recovery saves the record as processing.
    EXPECT_THAT(events,
                ElementsAre("refresh:absent", "poll:recording:callbacks", "setUp:recording", "returned:processing"));
    EXPECT_TRUE(controller->activities.get().empty());  // finalizing runs later
    run();
    EXPECT_EQ(store->recording(interrupted.id)->state, ProcessingState::ready);
}

TEST_F(ControllerTest, SharedInstanceIsCreatedOnceOnFirstUse) {
    // Without a configured factory there is nothing to build from, so the call throws. This has to
    // be checked before configureShared, as the configuration belongs to the class and not to this
    // fixture.
    EXPECT_THROW(AppController::shared(), std::logic_error);
    int made = 0;
    AppController::configureShared([&] {
        ++made;
        AppController::Collaborators c;
        c.settings = settings;
        c.store = store;
        c.zoom = zoom;
        c.permissions = permissions;
        c.makeCaptureSession = sessions.factory();
        c.media = media;
        c.zoomMute = zoomMute;
        c.notifier = notifier;
        c.prompt = prompt;
        c.accessibility = accessibility;
        c.pointer = pointer;
        c.now = [this] { return now(); };
        c.executor = exec;
        return c;
    });
    auto first = AppController::shared();
    // Returns the instance made by the first call and does not run the factory again. A second
    // controller would refresh permissions and set up notifications twice.
    auto second = AppController::shared();
    EXPECT_EQ(first, second);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(permissions->refreshes, 1);
    EXPECT_EQ(notifier->setUpCalls, 1);
}

// The track flags come from the files present; video only stays when it was there.
struct RecoveryCase {
    const char* name;
    ProcessingState state;
    // The flag as stored in the record before start-up; the three flags after the file list are
    // the ones expected after recovery.
    bool hadVideo;
    std::vector<std::string> files;
    bool meeting;
    bool microphone;
    bool video;
};

// The two audio flags follow the files alone. Video needs both the old flag and screen.mov: a
// screen file in a recording that never had video is ignored, and a flag without its file is
// dropped.
TEST_F(ControllerTest, RecoverySetsTrackFlagsFromTheFilesPresent) {
    const std::vector<RecoveryCase> cases = {
        {"meeting only", ProcessingState::recording, false, {"meeting-audio.m4a"}, true, false, false},
        {"microphone only", ProcessingState::processing, false, {"microphone.m4a"}, false, true, false},
        {"all with video",
         ProcessingState::recording,
         true,
         {"meeting-audio.m4a", "microphone.m4a", "screen.mov"},
         true,
         true,
         true},
        {"screen file but never video",
         ProcessingState::recording,
         false,
         {"meeting-audio.m4a", "screen.mov"},
         true,
         false,
         false},
        {"video flag without file", ProcessingState::processing, true, {"microphone.m4a"}, false, true, false},
    };
    std::vector<Recording> written;
    // Start times lie one second apart, the first 1000 s before startTime, so no two recordings
    // share one.
    for (std::size_t i = 0; i < cases.size(); ++i)
        written.push_back(writeRecord(cases[i].name, cases[i].state, cases[i].hadVideo, cases[i].files,
                                      std::chrono::system_clock::from_time_t(startTime - 1000 + long(i))));
    // Holds the rendering so that the processing state can be read from disk. With the gate open,
    // run would carry the recordings on to ready.
    media->renderGate.close();
    makeController();
    run();
    // Every recording was saved as processing and handed to rendering at once.
    ASSERT_EQ(media->rendered.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto onDisk = recordOnDisk(written[i]);
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(onDisk->state, ProcessingState::processing);
        EXPECT_EQ(onDisk->hasMeetingTrack, cases[i].meeting);
        EXPECT_EQ(onDisk->hasMicrophoneTrack, cases[i].microphone);
        EXPECT_EQ(onDisk->hasVideo, cases[i].video);
        EXPECT_EQ(controller->activities.get().at(written[i].id), AppController::savingText);
    }
    EXPECT_TRUE(controller->isProcessing.get());
    media->renderGate.open();
    run();
    for (const auto& r : written) EXPECT_EQ(store->recording(r.id)->state, ProcessingState::ready);
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
}

// None of these records has track files. If recovery took one up by mistake, it would find no
// audio and mark it failed, which the state checks would show.
TEST_F(ControllerTest, RecoveryLeavesFinishedRecordingsAlone) {
    auto ready = writeRecord("Ready", ProcessingState::ready, false, {});
    auto failed = writeRecord("Failed", ProcessingState::failed, false, {});
    auto stuck = writeRecord("Transcribing", ProcessingState::ready, false, {});
    {
        auto r = stuck;
        r.transcriptState = TranscriptState::running;
        // Written over the record before the controller loads it. The stream is a temporary, so it
        // is flushed and closed at the end of this statement.
        std::ofstream(r.folder / "recording.json") << encodeRecording(r);
    }
    makeController();
    run();
    EXPECT_TRUE(media->rendered.empty());
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(recordOnDisk(ready)->state, ProcessingState::ready);
    EXPECT_EQ(recordOnDisk(failed)->state, ProcessingState::failed);
    // Its rendering stays; only the transcription nobody runs any more is ended.
    EXPECT_EQ(recordOnDisk(stuck)->state, ProcessingState::ready);
    EXPECT_EQ(recordOnDisk(stuck)->transcriptState, TranscriptState::failed);
}

// Two ways for recovery to end badly. A recording with only a screen file has no audio to save,
// while the other has audio but its rendering fails. Each has to say which of the two happened.
TEST_F(ControllerTest, RecoveredRecordingWithoutAudioOrWithAFailedRenderReportsIt) {
    auto silent = writeRecord("Silent", ProcessingState::recording, true, {"screen.mov"},
                              std::chrono::system_clock::from_time_t(startTime - 20));
    auto broken = writeRecord("Broken", ProcessingState::recording, false, {"meeting-audio.m4a"},
                              std::chrono::system_clock::from_time_t(startTime - 10));
    // Applies to the fake processor as a whole, yet the silent recording still has to end with the
    // no-audio text and not with a rendering problem.
    media->renderError = std::make_exception_ptr(MediaProcessorError::failed("moov atom not found"));
    makeController();
    run();
    auto s = store->recording(silent.id);
    EXPECT_EQ(s->state, ProcessingState::failed);
    EXPECT_EQ(s->lastError, AppController::noAudioText);
    auto b = store->recording(broken.id);
    EXPECT_EQ(b->state, ProcessingState::failed);
    // A recovered recording gets the fixed interruption text, not the render error.
    EXPECT_EQ(b->lastError, AppController::interruptedText);
    // Compared in any order, since the order in which the recoveries finish is not part of what is
    // promised.
    EXPECT_THAT(notifier->posted, ::testing::UnorderedElementsAre(
                                      FakeNotifier::Posted{"Nothing was recorded", AppController::noAudioText},
                                      FakeNotifier::Posted{"Couldn't save recording", AppController::interruptedText}));
}

// isProcessing is true exactly while the map has entries. Setting a single entry notifies even if
// its text is unchanged, whereas assigning a whole map is compared first and an equal one is
// dropped; hence the count goes 2, 2, 3.
TEST_F(ControllerTest, ActivitiesKeepIsProcessingInStep) {
    makeController();
    int notified = 0;
    auto c = controller->activities.observe([&] { ++notified; });
    auto id = Uuid::generate();
    controller->setActivity(id, "Saving recording…");
    controller->setActivity(id, "Saving recording…");  // one entry set again still notifies
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(controller->isProcessing.get());
    controller->assignActivities(controller->activities.get());  // equal map: no notification
    EXPECT_EQ(notified, 2);
    EXPECT_TRUE(controller->isProcessing.get());
    controller->removeActivity(id);
    EXPECT_EQ(notified, 3);
    EXPECT_FALSE(controller->isProcessing.get());
    controller->assignActivities({{id, "x"}});
    EXPECT_TRUE(controller->isProcessing.get());
    controller->assignActivities({});
    EXPECT_FALSE(controller->isProcessing.get());
}

// A transcription marked running at start-up has no process behind it, so it is turned into a
// failure, while the finished states keep theirs. The speech folders of such runs are cleared as
// well, but only those that carry this program's naming and are not locked.
TEST_F(ControllerTest, StartUpEndsTranscriptionsNoProcessRunsAndClearsTheirSpeechAudio) {
    makeTranscriber = nullptr;  // the service, whose folders start-up looks after
    auto cutOff = writeReadyRecord("Cut off");
    auto failedBefore = writeReadyRecord("Failed before");
    auto done = writeReadyRecord("Done");
    auto states = std::vector<std::pair<Recording, TranscriptState>>{
        {cutOff, TranscriptState::running}, {failedBefore, TranscriptState::failed}, {done, TranscriptState::done}};
    // The binding refers to the copies in the vector. The recordings declared above keep their old
    // state and serve later only for their id and folder.
    for (auto& [r, state] : states) {
        r.transcriptState = state;
        // An older error has to survive start-up, which shows that only running transcriptions are
        // given the interruption text.
        if (state == TranscriptState::failed) r.lastError = "The key was refused.";
        std::ofstream(r.folder / "recording.json") << encodeRecording(r);
    }
    // A folder a killed run left, one a live transcription holds, and others that
    // are not this program's.
    auto leftover = temporaryDirectory / ("Murmelode-" + Uuid::generate().string());
    auto held = temporaryDirectory / ("Murmelode-" + Uuid::generate().string());
    // Shares the prefix with the real folders but has no generated id after it, so matching on the
    // prefix alone would delete it.
    auto notOurs = temporaryDirectory / "Murmelode-notes";
    for (const auto& f : {leftover, held, notOurs}) {
        fs::create_directories(f);
        touch(f / "speech-0.m4a");
    }
    // The lock plays the part of a live transcription in another process. It works from within the
    // test because flock belongs to the open file and not to the process, so start-up's own
    // attempt on the same folder is refused. The descriptor stays open until run has finished;
    // closing it earlier would free the folder for deletion.
    int heldLock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(heldLock, 0);
    ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);

    makeController();
    run();
    ::close(heldLock);

    auto stale = recordOnDisk(cutOff);
    // The record was saved as well as changed in memory, so another restart would not find the
    // transcription running again.
    EXPECT_EQ(stale->transcriptState, TranscriptState::failed);
    EXPECT_EQ(stale->lastError, AppController::transcriptionInterruptedText);
    EXPECT_EQ(stale->state, ProcessingState::ready);
    EXPECT_EQ(store->recording(cutOff.id)->transcriptState, TranscriptState::failed);
    EXPECT_EQ(recordOnDisk(failedBefore)->lastError, "The key was refused.");
    EXPECT_EQ(recordOnDisk(done)->transcriptState, TranscriptState::done);
    EXPECT_FALSE(recordOnDisk(done)->lastError);
    // Nothing is retried on its own, and nothing is told.
    EXPECT_TRUE(controller->transcribing.get().empty());
    EXPECT_TRUE(notifier->posted.empty());

    // The three folders hold the same kind of file and differ only in name and lock, so these
    // checks show that both are looked at before anything is removed.
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(held / "speech-0.m4a"));
    EXPECT_TRUE(fs::exists(notOurs / "speech-0.m4a"));
}

}  // namespace
