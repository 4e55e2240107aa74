/*
 * Follows a recording from its end to its final state, whether it is stopped, discarded or broken
 * off by a failure. A stop sets the phase to stopping at once; the engine then shuts down, the
 * record is saved as processing and the phase returns to idle, while rendering goes on and ends in
 * ready or failed with a notification. Gates in the fake engine and the fake media processor hold
 * these steps so that the states in between can be checked. The store can change meanwhile, so the
 * tests also demand that renames survive and that deleted recordings are not written back.
 */
#include "support/ControllerHarness.h"
#include "Recording/CaptureError.h"
#include "Recording/MediaProcessorError.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

using Phase = AppController::Phase;

// Two gates divide the stop. Behind the first the engine is still shutting down and the phase is
// stopping; behind the second the phase is idle again but the file is still being rendered. Only
// the first part keeps a new recording from starting.
TEST_F(ControllerTest, StopReturnsToIdleBeforeSavingAndANewRecordingMayStartMeanwhile) {
    makeController();
    sessions.prepare = [](FakeCaptureSession& s) { s.stopGate.close(); };
    startRecording(RecordingSource::zoom);
    auto first = *controller->active.get();
    auto firstSession = sessions.last();
    exec->advanceBy(20.0);
    media->renderGate.close();
    // Deliberately far from the 20 s of elapsed time, so that the checks can tell which of the two
    // lengths was saved.
    media->measuredDuration = 64.2;

    controller->stopRecording();
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    EXPECT_FALSE(controller->tickerRunning());
    run();
    EXPECT_EQ(controller->phase.get(), Phase::stopping);  // the engine is still stopping
    EXPECT_TRUE(controller->activities.get().empty());

    firstSession->stopGate.open();
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_FALSE(controller->active.get());
    EXPECT_EQ(controller->activities.get().at(first.id), AppController::savingText);
    EXPECT_TRUE(controller->isProcessing.get());
    auto saved = store->recording(first.id);
    EXPECT_EQ(saved->state, ProcessingState::processing);
    EXPECT_DOUBLE_EQ(saved->duration, 20.0);  // the last published elapsed time
    EXPECT_TRUE(saved->hasMeetingTrack);
    EXPECT_TRUE(saved->hasMicrophoneTrack);
    EXPECT_FALSE(saved->hasVideo);
    // Already on disk before rendering ends, which is what lets recovery pick the recording up if
    // the program is killed meanwhile.
    EXPECT_EQ(recordOnDisk(first)->state, ProcessingState::processing);

    // A second Zoom recording in the same minute gets its own folder.
    sessions.prepare = nullptr;
    startRecording(RecordingSource::zoom);
    auto second = *controller->active.get();
    EXPECT_NE(second.id, first.id);
    // The title-based name is taken by the first recording, as only 20 s have passed, so the
    // second gets a number. Sharing the folder would mix the tracks of the two.
    EXPECT_EQ(second.folder.filename().string(), first.folder.filename().string() + " 2");

    media->renderGate.open();
    run();
    auto done = store->recording(first.id);
    EXPECT_EQ(done->state, ProcessingState::ready);
    EXPECT_EQ(done->mediaFileName, first.folder.filename().string() + ".m4a");
    EXPECT_DOUBLE_EQ(done->duration, 64.2);  // the measured length replaces the elapsed time
    // The length is measured on the finished file in the recording's folder and not on a source
    // track.
    EXPECT_EQ(media->measured.back(), first.folder / *done->mediaFileName);
    EXPECT_EQ(recordOnDisk(first)->state, ProcessingState::ready);
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{
                                      "Recording saved", first.title + " · " + Formatters::durationText(64.2)}));
    EXPECT_TRUE(controller->activities.get().empty());
    // Finishing the first recording must not reset the state of the one now running.
    EXPECT_EQ(controller->phase.get(), Phase::recording);  // the second one goes on
    EXPECT_EQ(controller->active.get()->id, second.id);
}

// From 3600 s on the text has hours and minutes and drops the seconds: 3900 s reads 1h 5m, while
// 3547 s still reads 59m 7s. A length of zero gives 0s and not an empty text.
TEST_F(ControllerTest, SavedNotificationShowsHoursFromAnHourOn) {
    makeController();
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{65 * 60, "1h 5m"}, {59 * 60 + 7, "59m 7s"}, {0, "0s"}};
    for (const auto& c : cases) {
        media->measuredDuration = c.seconds;
        startRecording();
        auto title = controller->active.get()->title;
        controller->stopRecording();
        run();
        ASSERT_FALSE(notifier->posted.empty());
        // Notifications pile up over the rows, so only the latest one belongs to this row.
        EXPECT_EQ(notifier->posted.back(), (FakeNotifier::Posted{"Recording saved", title + " · " + c.text}));
    }
}

TEST_F(ControllerTest, ScreenOnlyCaptureEndsFailedWithTheNoAudioText) {
    makeController();
    // The engine reports video but neither of the audio tracks. Without audio nothing is rendered
    // and the recording ends as failed, yet hasVideo stays true to what was captured.
    sessions.prepare = [](FakeCaptureSession& s) { s.result = CaptureResult{false, false, true}; };
    startRecording();
    auto id = controller->active.get()->id;
    controller->stopRecording();
    run();
    auto r = store->recording(id);
    EXPECT_EQ(r->state, ProcessingState::failed);
    EXPECT_TRUE(r->hasVideo);
    EXPECT_EQ(r->lastError, AppController::noAudioText);
    EXPECT_TRUE(media->rendered.empty());
    EXPECT_THAT(notifier->posted,
                ElementsAre(FakeNotifier::Posted{"Nothing was recorded", AppController::noAudioText}));
    EXPECT_TRUE(controller->activities.get().empty());
}

// After a normal stop the user sees the renderer's own text, unlike a recovered recording, which
// gets a fixed interruption text for the same kind of failure.
TEST_F(ControllerTest, RenderFailureOfANormalStopReportsTheError) {
    makeController();
    media->renderError = std::make_exception_ptr(MediaProcessorError::noInput());
    startRecording();
    auto id = controller->active.get()->id;
    controller->stopRecording();
    run();
    auto r = store->recording(id);
    EXPECT_EQ(r->state, ProcessingState::failed);
    EXPECT_EQ(r->lastError, "There is no audio in this recording.");
    EXPECT_THAT(notifier->posted,
                ElementsAre(FakeNotifier::Posted{"Couldn't save recording", "There is no audio in this recording."}));
    EXPECT_TRUE(controller->activities.get().empty());
}

// The stop and the end of rendering each have to work on the record as the store has it then.
// Saving the copy taken at the start would bring the old title back.
TEST_F(ControllerTest, RenamesWhileRecordingAndWhileRenderingSurvive) {
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    // Changes a copy and saves it through the store, so the controller is not told directly and
    // can learn of the new title only by looking there.
    auto renamed = *store->recording(id);
    renamed.title = "Planning";
    store->save(renamed);

    media->renderGate.close();
    controller->stopRecording();
    run();
    EXPECT_EQ(store->recording(id)->title, "Planning");
    EXPECT_EQ(store->recording(id)->state, ProcessingState::processing);

    auto again = *store->recording(id);
    again.title = "Planning, final";
    store->save(again);
    media->renderGate.open();
    run();
    auto r = store->recording(id);
    EXPECT_EQ(r->title, "Planning, final");
    EXPECT_EQ(r->state, ProcessingState::ready);
    EXPECT_EQ(recordOnDisk(*r)->title, "Planning, final");
    // rfind from position 0 matches only at the beginning, so this checks the title and leaves the
    // duration open.
    EXPECT_EQ(notifier->posted.back().body.rfind("Planning, final · ", 0), 0u);
}

// The end of rendering is a late save, and it must not bring back a recording that the user has
// deleted in the meantime.
TEST_F(ControllerTest, ARecordingDeletedWhileRenderingIsNotSavedAgain) {
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    media->renderGate.close();
    controller->stopRecording();
    run();
    // Copied before the deletion, as the store no longer finds the id afterwards and the test
    // still needs the folder.
    auto r = *store->recording(id);
    store->deleteRecording(r);
    run();
    media->renderGate.open();
    run();
    EXPECT_FALSE(store->recording(id));
    // The fake Trash leaves the folder: its record is still the one of the stop.
    EXPECT_EQ(recordOnDisk(r)->state, ProcessingState::processing);
    EXPECT_TRUE(controller->activities.get().empty());
}

// Here the deletion comes before the stop, so the engine is shut down but nothing is saved,
// rendered or announced. The record left on disk still says recording, which proves that the stop
// did not write to it.
TEST_F(ControllerTest, ARecordingDeletedWhileCapturingIsNotWrittenBackByTheStop) {
    makeController();
    startRecording();
    auto recording = *controller->active.get();
    store->deleteRecording(recording);
    run();
    controller->stopRecording();
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_FALSE(store->recording(recording.id));
    EXPECT_EQ(recordOnDisk(recording)->state, ProcessingState::recording);
    EXPECT_TRUE(media->rendered.empty());
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(ControllerTest, DiscardMovesTheFolderToTheTrash) {
    makeController();
    startRecording();
    auto recording = *controller->active.get();
    controller->discardRecording();
    // The phase changes within the call, and it is this change that turns away the two calls that
    // follow.
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    EXPECT_FALSE(controller->tickerRunning());
    controller->discardRecording();  // accepted once
    // A stop during a discard must not save the recording after all. One stop call to the engine
    // and one notification show that only the first request counted.
    controller->stopRecording();
    run();
    EXPECT_EQ(sessions.last()->stopCalls, 1);
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_FALSE(store->recording(recording.id));
    EXPECT_THAT(trash->moved(), ElementsAre(recording.folder));
    EXPECT_THAT(notifier->posted,
                ElementsAre(FakeNotifier::Posted{"Recording discarded", recording.title + " was moved to the Trash."}));
    EXPECT_TRUE(media->rendered.empty());
    EXPECT_TRUE(controller->activities.get().empty());
}

// A failed discard must not lose track of the files. The recording stays in the library as failed,
// and the same text goes to the store, the disk and the notification.
TEST_F(ControllerTest, DiscardThatCannotReachTheTrashKeepsTheRecordingAndSaysSo) {
    makeController();
    startRecording();
    auto recording = *controller->active.get();
    trash->failWith("Permission denied");
    controller->discardRecording();
    run();
    auto kept = store->recording(recording.id);
    ASSERT_TRUE(kept);
    const std::string text = "The recording couldn't be moved to the Trash: Permission denied";
    EXPECT_EQ(kept->state, ProcessingState::failed);
    EXPECT_EQ(kept->lastError, text);
    EXPECT_EQ(recordOnDisk(recording)->lastError, text);
    EXPECT_TRUE(fs::exists(recording.folder));
    EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Couldn't discard recording", text}));
}

// Once recording, a failure acts at once: the phase is stopping before the report returns. During
// a start the same report would be held back. The saved recording is ready and not failed, because
// the interruption is told through errorMessage.
TEST_F(ControllerTest, FailureWhileRecordingStopsAndSavesWhatWasCaptured) {
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    sessions.last()->reportFailure(std::make_exception_ptr(std::runtime_error("The audio server went away.")));
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    EXPECT_EQ(controller->errorMessage.get(), "Recording was interrupted: The audio server went away.");
    run();
    EXPECT_EQ(store->recording(id)->state, ProcessingState::ready);
}

// The test keeps the earlier session alive, so its callbacks can still be called after its
// recording is over. The controller has to tell the sessions apart, or an old failure would stop
// the new recording.
TEST_F(ControllerTest, LateReportsOfAnEarlierEngineTouchNothing) {
    makeController();
    startRecording();
    auto earlier = sessions.last();
    controller->stopRecording();
    run();
    startRecording();
    auto current = sessions.last();
    ASSERT_NE(earlier, current);
    // A value unlike both the reported 0.9 and the resting 0, so that a stray report or a stray
    // reset would show.
    controller->micLevel.set(0.5f);
    earlier->reportLevels(0.9f, 0.9f);
    earlier->reportFailure(std::make_exception_ptr(std::runtime_error("gone")));
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_FALSE(controller->errorMessage.get());
    EXPECT_EQ(controller->micLevel.get(), 0.5f);
    EXPECT_EQ(controller->meetingLevel.get(), 0.0f);
    // The same report from the current session does get through, so the earlier one was ignored
    // for its sender and not for its values.
    current->reportLevels(0.9f, 0.9f);
    EXPECT_EQ(controller->micLevel.get(), 0.9f);
}

// Switches on pause, both mutes and the levels before stopping, so that each has something to be
// cleared. Elapsed time is the exception and keeps its 4 s.
TEST_F(ControllerTest, ResetClearsTheCaptureStateButKeepsTheTimes) {
    settings->includeMicrophone.set(true);
    settings->followZoomMute.set(true);
    accessibility->trusted = true;
    zoomMute->answer = true;
    makeController();
    startRecording(RecordingSource::zoom);
    exec->advanceBy(4.0);
    controller->togglePause();
    controller->toggleMicrophoneMute();
    sessions.last()->reportLevels(0.7f, 0.6f);
    // If Zoom's mute had not been taken over, the check after the stop would pass without proving
    // anything.
    ASSERT_TRUE(controller->isMutedInZoom.get());
    controller->stopRecording();
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_FALSE(controller->active.get());
    EXPECT_FALSE(controller->videoDescription.get());
    EXPECT_FALSE(controller->isPaused.get());
    EXPECT_FALSE(controller->isMicMuted.get());
    EXPECT_FALSE(controller->isMutedInZoom.get());
    EXPECT_EQ(controller->micLevel.get(), 0.0f);
    EXPECT_EQ(controller->meetingLevel.get(), 0.0f);
    EXPECT_NEAR(controller->elapsed.get(), 4.0, 1e-6);
}

// Differs from a deletion during capture in that no queued work runs between the deletion and the
// stop. The stop has to cope with the record being gone from the store even then.
TEST_F(ControllerTest, FinalizeOfAnUnknownRecordingDoesNothing) {
    makeController();
    startRecording();
    auto recording = *controller->active.get();
    // Gone from the store before the stop finalizes it.
    store->deleteRecording(recording);
    controller->stopRecording();
    int changes = 0;
    // Attached after the stop was requested, so it counts only what finalizing does. Setting an
    // entry notifies even if it is removed again, so zero changes means that no saving text ever
    // appeared.
    auto c = controller->activities.observe([&] { ++changes; });
    run();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(notifier->posted.empty());
}

}  // namespace

namespace {

// An engine that throws while stopping gives no result, so the track flags are taken from the
// files found in the Source folder. The controller has to return to idle all the same, since a
// phase stuck in stopping would block further recordings.
TEST_F(ControllerTest, AnEngineWhoseStopFailsStillLeavesStoppingAndKeepsWhatIsOnDisk) {
    struct Case {
        const char* name;
        bool discard;
        std::vector<std::string> onDisk;
    };
    const Case cases[] = {
        {"stop with both tracks", false, {"meeting-audio.m4a", "microphone.m4a"}},
        {"stop with the meeting track only", false, {"meeting-audio.m4a"}},
        {"stop with nothing", false, {}},
        {"discard", true, {"meeting-audio.m4a"}},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notifier->posted.clear();
        sessions.prepare = [](FakeCaptureSession& s) {
            s.stopError = std::make_exception_ptr(std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again), "Couldn't start a thread"));
        };
        startRecording();
        auto recording = *controller->active.get();
        // The test puts the track files in place itself, so each row decides exactly what the
        // controller finds after the failed stop.
        fs::create_directories(recording.folder / "Source");
        for (const auto& name : c.onDisk) touch(recording.folder / "Source" / name);
        if (c.discard) {
            controller->discardRecording();
        } else {
            controller->stopRecording();
        }
        run();
        EXPECT_EQ(controller->phase.get(), Phase::idle);
        EXPECT_FALSE(controller->active.get());
        EXPECT_TRUE(controller->activities.get().empty());
        // A discard does not depend on how the engine ended: the recording is removed and
        // announced as usual, and the flags below do not apply.
        if (c.discard) {
            EXPECT_FALSE(store->recording(recording.id));
            EXPECT_EQ(notifier->titles(), std::vector<std::string>{"Recording discarded"});
            continue;
        }
        auto saved = store->recording(recording.id);
        ASSERT_TRUE(saved);
        // The lists name the meeting track first and the microphone second, so one file means
        // meeting only and two mean both.
        bool meeting = c.onDisk.size() >= 1, microphone = c.onDisk.size() == 2;
        EXPECT_EQ(saved->hasMeetingTrack, meeting);
        EXPECT_EQ(saved->hasMicrophoneTrack, microphone);
        // One usable track is enough for ready. With an empty folder the recording fails as one
        // without audio and not with the engine's error.
        EXPECT_EQ(saved->state, meeting ? ProcessingState::ready : ProcessingState::failed);
        EXPECT_EQ(notifier->titles(),
                  std::vector<std::string>{meeting ? "Recording saved" : "Nothing was recorded"});
    }
}

TEST_F(ControllerTest, ARecordingDeletedWhileRenderingIsNeitherAnnouncedNorCopiedNorTranscribed) {
    // Copying and transcribing are both switched on, because with either of them off its absence
    // at the end would prove nothing.
    settings->driveSyncEnabled.set(true);
    settings->autoTranscribe.set(true);
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    media->renderGate.close();
    controller->stopRecording();
    run();
    store->deleteRecording(*store->recording(id));
    // Lets the deletion settle while rendering is still held, so that the gate opens on a
    // recording that is already gone.
    run();
    media->renderGate.open();
    run();
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_TRUE(transcriber->handedIn.empty());
    // The drive folder itself must not appear, which rules out a copy that was begun and then
    // given up.
    EXPECT_FALSE(fs::exists(driveRoot));
    EXPECT_TRUE(controller->activities.get().empty());
}

}  // namespace
