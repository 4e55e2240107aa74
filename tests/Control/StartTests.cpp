/*
 * Drives an AppController through fakes to pin down how a recording begins and how it behaves
 * while it runs: phases, engine configuration, start failures, elapsed time, levels and muting. A
 * test fills settings and fakes, calls makeController, begins a recording, then lets queued work
 * proceed with run or moves time with exec->advanceBy. controller->startRecording only begins the
 * start, while the fixture's own startRecording is for tests that need a recording already in
 * progress. sessions.prepare shapes the next fake engine, so it has to be set before the start.
 * The table-driven tests share one controller across their rows, so those that record end each row
 * back in idle.
 */
#include "support/ControllerHarness.h"
#include "Recording/CaptureError.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

using Phase = AppController::Phase;

// Splits a start into three moments: right after the call, after run with the engine held at its
// gate, and after the gate opens. The phase stays starting through the first two, and active stays
// empty until the engine has really started.
TEST_F(ControllerTest, StartIsStartingBeforeItReturnsThenRecording) {
    makeController();
    // Leftovers of an earlier problem, set by hand. The checks before the first run show that the
    // start clears them before it returns, not in queued work.
    controller->errorMessage.set("old");
    controller->permissionProblem.set(true);
    sessions.prepare = [](FakeCaptureSession& s) {
        // With the gate closed the session is made but its start does not finish, which gives a
        // stable point to look at between starting and recording.
        s.startGate.close();
        s.description = "Display 1";
    };
    controller->startRecording(RecordingSource::zoom);
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    EXPECT_FALSE(controller->errorMessage.get());
    EXPECT_FALSE(controller->permissionProblem.get());
    run();
    // The engine exists at this point although nothing is published yet, so a non-empty
    // sessions.made does not mean that a recording is active.
    ASSERT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    EXPECT_FALSE(controller->active.get());
    sessions.openAll();
    run();
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    ASSERT_TRUE(controller->active.get());
    EXPECT_EQ(controller->active.get()->source, RecordingSource::zoom);
    EXPECT_EQ(controller->videoDescription.get(), "Display 1");
    EXPECT_EQ(store->recordings().size(), 1u);
    // Compares whole recordings, so a field changed on only one side after the save would fail
    // here.
    EXPECT_EQ(store->recordings()[0], *controller->active.get());
    EXPECT_EQ(zoomMute->forgets, 1);  // no stale Zoom answer mutes the new recording
    EXPECT_TRUE(controller->tickerRunning());
    EXPECT_TRUE(notifier->posted.empty());
}

// Video is captured only if the format asks for it and the source is not in person: the third row
// asks for video in person and still expects none. The engine's captureVideo and the recording's
// hasVideo have to agree, since later steps read the recording and not the configuration.
TEST_F(ControllerTest, ConfigurationFollowsTheSettings) {
    struct Case {
        RecordingSource source;
        CaptureFormat format;
        bool video;
    };
    const Case cases[] = {
        {RecordingSource::zoom, CaptureFormat::video, true},
        {RecordingSource::systemAudio, CaptureFormat::video, true},
        {RecordingSource::inPerson, CaptureFormat::video, false},
        {RecordingSource::zoom, CaptureFormat::audio, false},
        {RecordingSource::inPerson, CaptureFormat::audio, false},
    };
    makeController();
    // These settings hold for all rows; inside the loop only the capture format and the source
    // change.
    settings->includeMicrophone.set(false);
    settings->audioQuality.set(AudioQuality::lossless);
    settings->microphoneID.set("alsa_input.usb");
    settings->videoFrameRate.set(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.source)) + " " + std::string(rawValue(c.format)));
        settings->captureFormat.set(c.format);
        startRecording(c.source);
        auto session = sessions.last();
        // The configuration is an optional that is dereferenced on the next line, so an empty one
        // has to end the test here.
        ASSERT_TRUE(session->configuration);
        const auto& config = *session->configuration;
        const auto& recording = *controller->active.get();
        EXPECT_EQ(config.source, c.source);
        EXPECT_EQ(config.captureVideo, c.video);
        EXPECT_EQ(recording.hasVideo, c.video);
        EXPECT_FALSE(config.includeMicrophone);  // as set, also for in-person
        EXPECT_EQ(config.quality, AudioQuality::lossless);
        EXPECT_EQ(config.microphoneID, std::optional<std::string>("alsa_input.usb"));
        EXPECT_EQ(config.frameRate, 24);
        // Expected in audio rows too: the display is filled in whether or not video is captured,
        // and captureVideo alone tells the two apart.
        EXPECT_EQ(config.displayID, std::optional<std::uint32_t>(1));
        EXPECT_EQ(config.meetingTrackURL, recording.folder / "Source" / "meeting-audio.m4a");
        EXPECT_EQ(config.microphoneTrackURL, recording.folder / "Source" / "microphone.m4a");
        // The path of the screen file is likewise set in rows that capture no video, so a path in
        // the configuration is no sign that the file will exist.
        EXPECT_EQ(config.screenURL, recording.folder / "Source" / "screen.mov");
        // Brings the controller back to idle. Without the discard and the run that completes it,
        // the next row would try to start while this recording is still going on.
        controller->discardRecording();
        run();
    }
}

// The display is found in two steps. A chosen number wins if a connected screen has it; otherwise
// the screen under the pointer decides. With 5 chosen and the pointer at x = 2000, no screen is
// numbered 5, but 2000 lies within 1920 to 3199, so the answer is 9. A pointer on no screen, or on
// one without a number, gives no display instead of a guess.
TEST_F(ControllerTest, VideoDisplayPrefersTheChosenConnectedScreenElseThePointersScreen) {
    makeController();
    using Screen = PointerLocation::Screen;
    // A screen is given as number, left, top, width and height. The first two meet at x = 1920,
    // which has to count as 9 and not as 7. The third lies left of the origin, so it covers
    // negative x values, and it has no number to return.
    pointer->screenList = {Screen{7, 0, 0, 1920, 1080}, Screen{9, 1920, 0, 1280, 1024},
                           Screen{std::nullopt, -1280, 0, 1280, 1024}};
    struct Case {
        const char* name;
        std::int64_t chosen;
        std::optional<PointerLocation::Point> at;
        std::optional<std::uint32_t> expected;
    };
    // Equals 4294967305, which cut down to 32 bits becomes 9, the number of a connected screen. An
    // unchecked conversion would therefore answer 9, while the row expects the pointer's screen,
    // 7. The cast to 64 bits comes before the additions, which would otherwise wrap around.
    const std::int64_t big = std::int64_t(std::numeric_limits<std::uint32_t>::max()) + 1 + 9;
    const Case cases[] = {
        {"chosen and connected", 9, PointerLocation::Point{10, 10}, 9},
        {"chosen but gone", 5, PointerLocation::Point{2000, 10}, 9},
        {"automatic", 0, PointerLocation::Point{10, 10}, 7},
        {"left edge belongs to the screen", 0, PointerLocation::Point{1920, 0}, 9},
        {"pointer on no screen", 5, PointerLocation::Point{10, 5000}, std::nullopt},
        {"pointer unknown", 0, std::nullopt, std::nullopt},
        {"screen without a number", 0, PointerLocation::Point{-10, 10}, std::nullopt},
        {"negative means automatic", -7, PointerLocation::Point{10, 10}, 7},
        {"beyond a display number means automatic", big, PointerLocation::Point{10, 10}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->videoDisplayID.set(c.chosen);
        pointer->pointer = c.at;
        EXPECT_EQ(controller->videoDisplay(), c.expected);
    }
}

// A row holds a function that makes the error, so the exception is created when its row runs.
// permissionProblem is the flag expected after the failed start.
struct StartFailure {
    const char* name;
    std::function<std::exception_ptr()> error;
    bool permissionProblem;
};

// A start that fails in the engine has to undo what it did before: no active recording, no stored
// record, no folder and no ticker. The error text reaches both errorMessage and a notification,
// and only the two permission errors raise permissionProblem.
TEST_F(ControllerTest, FailedStartLeavesNothingBehindAndFlagsOnlyPermissionErrors) {
    const StartFailure cases[] = {
        {"microphone permission", [] { return std::make_exception_ptr(CaptureError::microphonePermissionDenied()); },
         true},
        {"screen permission", [] { return std::make_exception_ptr(CaptureError::screenPermissionDenied()); }, true},
        {"zoom not running", [] { return std::make_exception_ptr(CaptureError::zoomNotRunning()); }, false},
        {"no display", [] { return std::make_exception_ptr(CaptureError::noDisplay()); }, false},
        {"platform error", [] { return std::make_exception_ptr(std::runtime_error("Connection refused")); }, false},
    };
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have set it; each start clears it first.
        controller->permissionProblem.set(true);
        auto error = c.error();
        std::string message;
        // An exception_ptr cannot be read directly, so it is rethrown to get its text. Taking the
        // expected message from the exception keeps the test independent of the wording in
        // CaptureError.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = e.what();
        }
        // Captured by value because sessions.prepare keeps the function after this pass of the
        // loop, when the local error is gone.
        sessions.prepare = [error](FakeCaptureSession& s) { s.startError = error; };
        // Start-up and earlier rows have refreshed the permissions already, so the check below is
        // for one more than this count.
        int refreshes = permissions->refreshes;
        notifier->posted.clear();
        controller->startRecording(RecordingSource::zoom);
        run();
        EXPECT_EQ(controller->phase.get(), Phase::idle);
        EXPECT_FALSE(controller->active.get());
        EXPECT_EQ(controller->errorMessage.get(), message);
        EXPECT_EQ(controller->permissionProblem.get(), c.permissionProblem);
        EXPECT_EQ(permissions->refreshes, refreshes + 1);
        EXPECT_THAT(notifier->posted, ElementsAre(FakeNotifier::Posted{"Couldn't start recording", message}));
        // The recording's folder is made before the engine, so an empty library shows that the
        // failed start removed it again.
        EXPECT_TRUE(libraryEntries().empty());
        EXPECT_TRUE(store->recordings().empty());
        EXPECT_FALSE(controller->tickerRunning());
    }
}

TEST_F(ControllerTest, AutomaticZoomStartWhoseFolderCannotBeMadeReportsBothInOrder) {
    // A regular file stands where a parent folder would be needed, so creating the library below
    // it fails in the file system itself, without a fake error.
    touch(dir / "file");
    settings->saveFolderPath.set((dir / "file" / "Library").string());
    settings->zoomStartMode.set(ZoomStartMode::automatic);
    makeController();
    // Calls the callback that start-up installed on the Zoom monitor, as if a meeting had begun.
    // The phase has to change within this call, before queued work runs.
    zoom->onMeetingStarted();
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    run();
    // The start is announced before the folder is tried, so a failing automatic start posts two
    // notifications, and their order matters to the reader.
    ASSERT_EQ(notifier->posted.size(), 2u);
    EXPECT_EQ(notifier->posted[0].title, "Recording your Zoom meeting");
    EXPECT_EQ(notifier->posted[1].title, "Couldn't start recording");
    EXPECT_FALSE(notifier->posted[1].body.empty());
    EXPECT_EQ(controller->errorMessage.get(), notifier->posted[1].body);
    EXPECT_FALSE(controller->permissionProblem.get());
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(sessions.made.empty());  // no engine without a folder
    // One refresh comes from start-up and one from the failed start.
    EXPECT_EQ(permissions->refreshes, 2);
}

TEST_F(ControllerTest, TickerPublishesOnWholeSecondsOnly) {
    makeController();
    startRecording();
    std::vector<double> published;
    auto c = controller->elapsed.observe([&] { published.push_back(controller->elapsed.get()); });
    // The wall clock runs 0.4 s ahead of the ticks from now on.
    skew = 0.4;
    exec->advanceBy(10.0);  // tick 20: 10.4 s recorded
    ASSERT_FALSE(published.empty());
    EXPECT_NEAR(published.back(), 10.4, 1e-6);
    auto count = published.size();
    exec->advanceBy(0.5);  // 10.9 s: same whole second
    EXPECT_EQ(published.size(), count);
    exec->advanceBy(0.5);  // 11.4 s
    ASSERT_EQ(published.size(), count + 1);
    EXPECT_NEAR(published.back(), 11.4, 1e-6);
    // Never more than once per whole second.
    for (std::size_t i = 1; i < published.size(); ++i)
        EXPECT_NE(std::trunc(published[i]), std::trunc(published[i - 1]));
}

// Recorded time is wall time less the pauses. Here 3 s recorded, 5 s paused and 2 s recorded make
// 10 s of wall time; with pausedTotal at 5 that leaves 5 s.
TEST_F(ControllerTest, PauseCutsItsLengthFromTheRecordedTime) {
    makeController();
    startRecording();
    auto session = sessions.last();
    exec->advanceBy(3.0);
    EXPECT_NEAR(controller->elapsed.get(), 3.0, 1e-6);
    int pauseNotices = 0;
    auto c = controller->isPaused.observe([&] { ++pauseNotices; });
    controller->togglePause();
    EXPECT_TRUE(controller->isPaused.get());
    exec->advanceBy(5.0);
    EXPECT_NEAR(controller->elapsed.get(), 3.0, 1e-6);  // stands still while paused
    controller->togglePause();
    EXPECT_FALSE(controller->isPaused.get());
    EXPECT_NEAR(controller->pausedTotal(), 5.0, 1e-6);
    EXPECT_EQ(pauseNotices, 2);
    // The engine hears of both changes in order. If it missed one, the captured material and the
    // shown time would drift apart.
    EXPECT_THAT(session->pausedCalls, ElementsAre(true, false));
    exec->advanceBy(2.0);
    EXPECT_NEAR(controller->elapsed.get(), 5.0, 1e-6);
}

TEST_F(ControllerTest, LevelsMoveOnlyBeyondTheThreshold) {
    struct Case {
        float from;
        float to;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.51f, 0.5f}, {0.5f, 0.53f, 0.53f}, {0.0f, 0.02f, 0.0f},  {0.0f, 0.021f, 0.021f},
        {0.5f, 0.49f, 0.5f}, {0.5f, 0.0f, 0.0f},   {0.3f, 0.27f, 0.27f},
    };
    makeController();
    startRecording();
    auto session = sessions.last();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        // Both levels are set directly, so a row does not depend on what the row before it left
        // behind.
        controller->micLevel.set(c.from);
        controller->meetingLevel.set(c.from);
        session->reportLevels(c.to, c.to);
        // Compared exactly, since a level either keeps its old value or takes the reported one;
        // nothing is blended in between.
        EXPECT_EQ(controller->micLevel.get(), c.expected);
        EXPECT_EQ(controller->meetingLevel.get(), c.expected);
    }
}

// The user's own mute and Zoom's are kept apart, and the engine is told whether either of them is
// on. Lifting the own mute must therefore not open the microphone while Zoom's is still on.
TEST_F(ControllerTest, MicrophoneMuteTellsTheEngineTheUnionWithZoomsMute) {
    settings->includeMicrophone.set(true);
    settings->followZoomMute.set(true);
    accessibility->trusted = true;
    makeController();
    startRecording(RecordingSource::systemAudio);
    auto session = sessions.last();
    int notices = 0;
    auto c = controller->isMicMuted.observe([&] { ++notices; });
    controller->toggleMicrophoneMute();
    controller->toggleMicrophoneMute();
    EXPECT_EQ(notices, 2);
    zoomMute->answer = true;
    // Zoom's state is picked up by the ticker, so half a second has to pass before the new answer
    // shows.
    exec->advanceBy(0.5);
    EXPECT_TRUE(controller->isMutedInZoom.get());
    controller->toggleMicrophoneMute();  // own mute on, Zoom's on
    controller->toggleMicrophoneMute();  // own mute off, Zoom's still on
    // In order: own mute on, own mute off, Zoom's mute on, both on, Zoom's alone. The last two
    // calls repeat true, because a toggle is passed on even if the union stays the same.
    EXPECT_THAT(session->mutedCalls, ElementsAre(true, false, true, true, true));
}

// Following needs the setting, an included microphone and a source other than in person. The last
// three rows each take away one of these.
TEST_F(ControllerTest, FollowingZoomsMute) {
    struct Case {
        const char* name;
        RecordingSource source;
        bool include;
        bool follow;
        bool follows;
    };
    const Case cases[] = {
        {"Mac audio with microphone", RecordingSource::systemAudio, true, true, true},
        {"Zoom with microphone", RecordingSource::zoom, true, true, true},
        {"Zoom without microphone", RecordingSource::zoom, false, true, false},
        {"setting off", RecordingSource::zoom, true, false, false},
        {"in person", RecordingSource::inPerson, true, true, false},
    };
    accessibility->trusted = true;
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->includeMicrophone.set(c.include);
        settings->followZoomMute.set(c.follow);
        // Zoom counts as muted before the start, so the start itself has to read it. In the rows
        // that do not follow, the same answer has to be ignored.
        zoomMute->answer = true;
        startRecording(c.source);
        auto session = sessions.last();
        EXPECT_EQ(controller->isMutedInZoom.get(), c.follows);  // synchronised at the start
        exec->advanceBy(0.5);
        zoomMute->answer = std::nullopt;  // no answer counts as not muted
        exec->advanceBy(0.5);
        EXPECT_FALSE(controller->isMutedInZoom.get());
        // A following row tells the engine true at the start and false once the answer is gone.
        // The tick in between sees the same muted answer and adds no call. The other rows must
        // leave the engine alone entirely.
        if (c.follows)
            EXPECT_THAT(session->mutedCalls, ElementsAre(true, false));
        else
            EXPECT_TRUE(session->mutedCalls.empty());
        controller->discardRecording();
        run();
    }
}

// A mute taken over from Zoom must not outlive the setting. If the engine were not told false
// here, the microphone would stay silent with nothing left to switch it on again.
TEST_F(ControllerTest, TurningFollowingOffUnmutesAtTheNextTick) {
    settings->includeMicrophone.set(true);
    settings->followZoomMute.set(true);
    accessibility->trusted = true;
    zoomMute->answer = true;
    makeController();
    startRecording(RecordingSource::zoom);
    auto session = sessions.last();
    EXPECT_TRUE(controller->isMutedInZoom.get());
    settings->followZoomMute.set(false);
    exec->advanceBy(0.5);
    EXPECT_FALSE(controller->isMutedInZoom.get());
    EXPECT_THAT(session->mutedCalls, ElementsAre(true, false));
}

// The prompt belongs to the first recording that follows Zoom and is not repeated for later ones.
// The in-person start comes first to show that it does not use up that one prompt.
TEST_F(ControllerTest, AccessibilityPromptOnlyOnceAndOnlyWhenFollowing) {
    settings->includeMicrophone.set(true);
    settings->followZoomMute.set(true);
    makeController();
    startRecording(RecordingSource::inPerson);  // does not follow Zoom
    EXPECT_EQ(accessibility->prompts, 0);
    controller->discardRecording();
    run();
    startRecording(RecordingSource::zoom);
    EXPECT_EQ(accessibility->prompts, 1);
    controller->stopRecording();
    run();
    startRecording(RecordingSource::systemAudio);
    EXPECT_EQ(accessibility->prompts, 1);
}

// An in-person recording counts as using the microphone even with the setting off, although its
// configuration carries the setting unchanged. For Zoom the setting decides, and without an active
// recording the answer is false.
TEST_F(ControllerTest, ActiveRecordingUsesMicrophone) {
    makeController();
    EXPECT_FALSE(controller->activeRecordingUsesMicrophone());
    settings->includeMicrophone.set(false);
    startRecording(RecordingSource::inPerson);
    EXPECT_TRUE(controller->activeRecordingUsesMicrophone());
    controller->discardRecording();
    run();
    startRecording(RecordingSource::zoom);
    EXPECT_FALSE(controller->activeRecordingUsesMicrophone());
    settings->includeMicrophone.set(true);  // read live
    EXPECT_TRUE(controller->activeRecordingUsesMicrophone());
}

}  // namespace

namespace {

// A source can die while the engine is still starting. The failure is held back until the phase is
// recording and then ends the recording the usual way, so that what was captured is saved.
TEST_F(ControllerTest, AFailureReportedWhileStartingStopsTheRecordingOnceItRecords) {
    makeController();
    sessions.prepare = [](FakeCaptureSession& s) { s.startGate.close(); };
    controller->startRecording(RecordingSource::systemAudio);
    run();
    auto session = sessions.last();
    ASSERT_TRUE(session);
    session->reportFailure(std::make_exception_ptr(std::runtime_error("The microphone was unplugged.")));
    // A second report before the first has been acted on. The message checked below quotes the
    // first, so the later one must not replace it.
    session->reportFailure(std::make_exception_ptr(std::runtime_error("A later failure.")));
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    EXPECT_FALSE(controller->errorMessage.get());

    // Observed from here on, so the list begins with the change after starting. It shows that
    // recording is passed through and not skipped.
    std::vector<Phase> phases;
    auto watch = controller->phase.observe([&] { phases.push_back(controller->phase.get()); });
    session->startGate.open();
    run();
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::recording, Phase::stopping, Phase::idle}));
    EXPECT_EQ(controller->errorMessage.get(), "Recording was interrupted: The microphone was unplugged.");
    EXPECT_EQ(session->stopCalls, 1);
    ASSERT_EQ(store->recordings().size(), 1u);
    EXPECT_EQ(store->recordings()[0].state, ProcessingState::ready);  // what was captured is saved
    EXPECT_FALSE(controller->tickerRunning());

    // A start that fails after its source died reports the start's own failure only,
    // and the next recording starts clean.
    sessions.prepare = [](FakeCaptureSession& s) {
        // The gate keeps the start pending so that the source's failure can arrive first; opening
        // it then lets the start fail with its own error.
        s.startGate.close();
        s.startError = std::make_exception_ptr(std::runtime_error("No such source."));
    };
    controller->startRecording(RecordingSource::systemAudio);
    run();
    sessions.last()->reportFailure(std::make_exception_ptr(std::runtime_error("gone")));
    sessions.last()->startGate.open();
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_EQ(controller->errorMessage.get(), "No such source.");

    // Removes the failing set-up so that the next session starts normally. If the held-back "gone"
    // were kept past the failed start, it would stop this new recording.
    sessions.prepare = nullptr;
    startRecording();
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_FALSE(controller->errorMessage.get());
    EXPECT_TRUE(controller->tickerRunning());
}

}  // namespace
