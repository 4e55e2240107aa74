/*
 * Tests how the controller reacts when a Zoom meeting starts or ends, depending on the start mode,
 * the auto-stop setting, the current phase and whether the program is quitting. The first test
 * goes through the monitor's polling; the others call its callbacks directly. Expectations placed
 * before run() check what happens at once, those after it what the queued work leads to.
 */
#include "support/ControllerHarness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

using Phase = AppController::Phase;

const FakeNotifier::Posted automaticStart{
    "Recording your Zoom meeting", "Murmelode started recording automatically. Stop any time from the menu bar."};
const FakeNotifier::Posted automaticStop{"Zoom meeting ended", "Recording stopped and saved."};

// The whole path from polled evidence to a saved recording, with both automatic settings on.
TEST_F(ControllerTest, MeetingsSeenByTheMonitorStartAndStopARecording) {
    settings->zoomStartMode.set(ZoomStartMode::automatic);
    settings->autoStopWhenZoomEnds.set(true);
    makeController();
    evidence->zoomInMeeting = true;
    exec->advanceBy(ZoomMonitor::pollInterval);
    EXPECT_EQ(controller->phase.get(), Phase::idle);  // one positive poll is not enough
    exec->advanceBy(ZoomMonitor::pollInterval);
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::zoom);
    EXPECT_THAT(notifier->posted, ElementsAre(automaticStart));

    evidence->zoomInMeeting = false;
    // Enough polls without a meeting for the monitor to report its end; the stop and the save
    // finish within the same advance.
    exec->advanceBy(4 * ZoomMonitor::pollInterval);
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    // Start, stop and saved, in that order. The size is required first because the next lines
    // index the list.
    ASSERT_EQ(notifier->posted.size(), 3u);
    EXPECT_EQ(notifier->posted[1], automaticStop);
    EXPECT_EQ(notifier->posted[2].title, "Recording saved");
}

// One controller goes through all three modes, so each pass has to leave it idle and without a
// prompt for the next.
TEST_F(ControllerTest, MeetingStartByMode) {
    struct Case {
        ZoomStartMode mode;
        Phase phase;
        std::size_t panels;
        std::vector<FakeNotifier::Posted> posted;
    };
    const Case cases[] = {
        {ZoomStartMode::manual, Phase::idle, 0, {}},
        {ZoomStartMode::ask, Phase::idle, 1, {}},
        {ZoomStartMode::automatic, Phase::starting, 0, {automaticStart}},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)));
        settings->zoomStartMode.set(c.mode);
        presenter->panels.clear();
        notifier->posted.clear();
        zoom->onMeetingStarted();
        // Read before run(): an automatic start must already have left idle when the callback
        // returns, while ask and manual stay idle.
        EXPECT_EQ(controller->phase.get(), c.phase);
        EXPECT_EQ(presenter->visibleCount(), c.panels);
        EXPECT_EQ(notifier->posted, c.posted);
        run();
        if (c.phase == Phase::starting) {
            EXPECT_EQ(controller->phase.get(), Phase::recording);
            // Discarded and not stopped, so that the controller is idle again without a saved
            // recording.
            controller->discardRecording();
            run();
        }
        prompt->dismiss();
    }
}

// The user asked for this recording, so unlike an automatic start it posts no notice.
TEST_F(ControllerTest, RecordOnThePromptClosesItAndStartsAZoomRecording) {
    settings->zoomStartMode.set(ZoomStartMode::ask);
    makeController();
    zoom->onMeetingStarted();
    auto panel = presenter->last();
    ASSERT_TRUE(panel);
    FakeZoomPromptPresenter::clickRecord(panel);
    EXPECT_TRUE(panel->closed);
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    run();
    EXPECT_EQ(controller->active.get()->source, RecordingSource::zoom);
    EXPECT_TRUE(notifier->posted.empty());
}

// The prompt's Record must not start a second capture or change the source of the one under way.
TEST_F(ControllerTest, RecordAfterACaptureBegunOtherwiseDoesNothing) {
    settings->zoomStartMode.set(ZoomStartMode::ask);
    makeController();
    zoom->onMeetingStarted();
    auto panel = presenter->last();
    // Any start takes the prompt away.
    startRecording(RecordingSource::systemAudio);
    EXPECT_TRUE(panel->closed);
    // Clicks a panel that is already closed, as a click racing with the start would.
    FakeZoomPromptPresenter::clickRecord(panel);
    run();
    EXPECT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::systemAudio);
}

// An ended meeting leaves nothing to record, so its prompt has to go with it.
TEST_F(ControllerTest, MeetingEndingBeforeAnAnswerClosesThePromptAndStartsNothing) {
    settings->zoomStartMode.set(ZoomStartMode::ask);
    makeController();
    zoom->onMeetingStarted();
    EXPECT_EQ(presenter->visibleCount(), 1u);
    zoom->onMeetingEnded();
    EXPECT_EQ(presenter->visibleCount(), 0u);
    // Longer than the prompt's 90 seconds, so a leftover timer would have fired by now.
    exec->advanceBy(100);
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(sessions.made.empty());
}

// A meeting seen during a recording gets neither a second session nor a prompt, in automatic as in
// ask mode.
TEST_F(ControllerTest, MeetingStartWhileNotIdleDoesNothing) {
    settings->zoomStartMode.set(ZoomStartMode::automatic);
    makeController();
    startRecording(RecordingSource::zoom);
    zoom->onMeetingStarted();
    settings->zoomStartMode.set(ZoomStartMode::ask);
    zoom->onMeetingStarted();
    run();
    EXPECT_EQ(sessions.made.size(), 1u);
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_TRUE(presenter->panels.empty());
}

// Manual mode is left out, as it would do nothing even without quitting.
TEST_F(ControllerTest, MeetingStartWhileQuittingNeitherRecordsNorPrompts) {
    makeController();
    controller->beginQuitting();
    for (auto mode : {ZoomStartMode::ask, ZoomStartMode::automatic}) {
        settings->zoomStartMode.set(mode);
        zoom->onMeetingStarted();
    }
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(presenter->panels.empty());
    EXPECT_TRUE(notifier->posted.empty());
}

// An open prompt could otherwise start a recording in the middle of quitting.
TEST_F(ControllerTest, QuittingTakesAPromptAwaySoItsRecordCannotHoldTheQuit) {
    settings->zoomStartMode.set(ZoomStartMode::ask);
    makeController();
    zoom->onMeetingStarted();
    auto panel = presenter->last();
    ASSERT_TRUE(panel);
    controller->beginQuitting();
    EXPECT_TRUE(panel->closed);
    EXPECT_FALSE(prompt->isShown());
    // A click that was already on its way starts nothing either.
    FakeZoomPromptPresenter::clickRecord(panel);
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(sessions.made.empty());
}

// Refusing new recordings must not disturb the one in progress: it can still be stopped and saved,
// which is why one session and one stored recording remain at the end.
TEST_F(ControllerTest, WhileATerminationWaitsNoRecordingStarts) {
    makeController();
    startRecording(RecordingSource::inPerson);
    controller->refuseNewRecordings();
    controller->stopRecording();
    run();
    // Every source is tried, since the refusal applies to the user's own starts as well as to
    // Zoom's.
    for (auto source : {RecordingSource::zoom, RecordingSource::systemAudio, RecordingSource::inPerson}) {
        controller->startRecording(source);
        run();
        EXPECT_EQ(controller->phase.get(), Phase::idle);
    }
    EXPECT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(store->recordings().size(), 1u);
}

// Both conditions are needed: the recording came from Zoom and auto-stop is on. The table breaks
// one at a time, so a recording the user began for another purpose is not cut short by a meeting's
// end.
TEST_F(ControllerTest, MeetingEndStopsOnlyAZoomRecordingWithAutoStopOn) {
    struct Case {
        const char* name;
        RecordingSource source;
        bool autoStop;
        bool stops;
    };
    const Case cases[] = {
        {"zoom, auto-stop", RecordingSource::zoom, true, true},
        {"zoom, no auto-stop", RecordingSource::zoom, false, false},
        {"Mac audio, auto-stop", RecordingSource::systemAudio, true, false},
        {"in person, auto-stop", RecordingSource::inPerson, true, false},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed while the controller is running, so the setting must take effect without a
        // restart.
        settings->autoStopWhenZoomEnds.set(c.autoStop);
        startRecording(c.source);
        // Clears what starting the recording, or the pass before, may have posted, so just the
        // reaction to the meeting's end is judged.
        notifier->posted.clear();
        zoom->onMeetingEnded();
        if (c.stops) {
            EXPECT_EQ(controller->phase.get(), Phase::stopping);
            // Posted when the stop was asked for, before anything is saved.
            EXPECT_THAT(notifier->posted, ElementsAre(automaticStop));
            run();
        } else {
            EXPECT_EQ(controller->phase.get(), Phase::recording);
            EXPECT_TRUE(notifier->posted.empty());
            // The recording goes on in these cases and has to be ended here, or the next pass
            // could not start its own.
            controller->discardRecording();
            run();
        }
    }
}

}  // namespace
