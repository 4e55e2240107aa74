/*
 * Checks how a recording request becomes concrete capture streams: which display, window,
 * applications and microphone are used, and at what picture size and bit rate. The small helpers
 * for size, encoder settings, window choice and microphone choice are tested alone first. The
 * StreamPlan fixture then feeds planStreams a described desktop and reads the audio and video
 * configurations it returns. Everything runs on plain structs and a fake microphone provider, so
 * the results depend only on the values set here. The last tests pin error identity and message
 * text, and the audio settings CaptureEngine hands out.
 */
#include "Recording/CaptureEngine.h"
#include "Recording/CaptureError.h"
#include "Recording/CaptureSourcePlan.h"
#include "support/FakeCapturePlatform.h"

#include <gtest/gtest.h>

using namespace murmelode;
using namespace murmelode::CaptureSourcePlan;

namespace {

// The ratio is applied before the cap, and rounding down to even comes last. 1280x720 at ratio 2
// is 2560x1440, which shrinks by 0.75 to 1920x1080, so the cap keeps the aspect ratio.
TEST(CaptureSourcePlan, VideoSizeScalesCapsAndEvensEachSide) {
    struct Case {
        double width, height, ratio;
        VideoSize expected;
    } cases[] = {
        {1280, 720, 2, {1920, 1080}},                              // capped at 1920
        {900, 600, 2, {1800, 1200}},                               // no cap
        {1512, 982, 2, {1920, 1246}},                              // 1246.98 truncated, already even
        {1280, 800, 1, {1280, 800}},                               // X11 sizes are pixels already
        {640, 480, 1, {640, 480}},     {641, 481, 1, {640, 480}},  // odd sides lowered
        {3840, 2160, 1, {1920, 1080}}, {0.5, 0.5, 1, {2, 2}},      // at least 2
        {1280, 720, 0, {1280, 720}},                               // a nonsense ratio counts as 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(videoSize(c.width, c.height, c.ratio), c.expected) << c.width << "x" << c.height << "@" << c.ratio;
}

// The rate works out as width * height * fps * 0.12, so 1920 * 1080 * 15 * 0.12 = 3732480. Key
// frames are at most four seconds apart, which is 60 frames at 15 fps.
TEST(CaptureSourcePlan, BitRateAndKeyFrameIntervalFollowTheFrameRate) {
    auto s = screenVideoSettings({1920, 1080}, 15);
    EXPECT_EQ(s.averageBitRate, 3732480);
    EXPECT_EQ(s.maxKeyFrameInterval, 60);
    EXPECT_EQ(s.expectedSourceFrameRate, 15);
    // Below 1 counts as 1 everywhere.
    for (int fps : {0, -5}) {
        // With the rate raised to 1 the same formulas give 100 * 100 * 1 * 0.12 = 1200 bits per
        // second and 4 * 1 = 4 frames.
        auto t = screenVideoSettings({100, 100}, fps);
        EXPECT_EQ(t.averageBitRate, 1200);
        EXPECT_EQ(t.maxKeyFrameInterval, 4);
        EXPECT_EQ(t.expectedSourceFrameRate, 1);
    }
}

// Builds a window at the origin whose identifier is derived from its size, so 800x600 becomes
// 8600. A null title leaves the title field as it was constructed, which stands for a window
// without a name.
CaptureWindow window(std::int32_t pid, const char* title, double w, double h, bool onScreen) {
    CaptureWindow win;
    win.windowID = static_cast<std::uint32_t>(w * 10 + h);
    win.owningProcessID = pid;
    if (title) win.title = title;
    win.frame = {0, 0, w, h};
    win.isOnScreen = onScreen;
    return win;
}

// The choice has two stages. A window owned by one of the given applications and carrying a known
// meeting title wins whatever its size rank or visibility; failing that, the largest on-screen
// window of those applications is taken.
TEST(CaptureSourcePlan, ZoomMeetingWindowChoice) {
    const std::vector<CaptureApplication> zoom{{"us.zoom.xos", 10, "zoom"}, {"us.zoom.ZoomClips", 11, "clips"}};
    struct Case {
        const char* name;
        std::vector<CaptureWindow> windows;
        // The width identifies the chosen window, so the windows within one case need different
        // widths. An empty value means no window may be chosen.
        std::optional<double> expectedWidth;
    } cases[] = {
        {"titled window wins over a larger one, on screen or not",
         {window(10, "Zoom Workplace", 1600, 900, true), window(10, "Zoom Meeting", 800, 600, false)},
         800},
        {"other titles and another Zoom process",
         {window(10, "x", 1600, 900, true), window(11, "Zoom Webinar", 500, 400, true)},
         500},
        {"plain Meeting title", {window(10, "Meeting", 300, 300, false)}, 300},
        {"titles compare whole and case-sensitively",
         {window(10, "zoom meeting", 1000, 1000, false), window(10, "Zoom Meeting ", 900, 900, false)},
         std::nullopt},
        {"200 points wide is too narrow", {window(10, "Zoom Meeting", 200, 600, true)}, std::nullopt},
        {"largest on-screen window", {window(10, nullptr, 300, 500, true), window(10, "Chat", 800, 500, true)}, 800},
        {"equal areas: the earlier one", {window(10, "A", 400, 500, true), window(10, "B", 500, 400, true)}, 400},
        {"off-screen windows are not guessed", {window(10, "Chat", 800, 500, false)}, std::nullopt},
        {"other applications' windows", {window(99, "Zoom Meeting", 800, 500, true)}, std::nullopt},
    };
    // In the case-sensitivity case both windows are off screen on purpose: on screen, the
    // largest-window rule would pick one of them and hide a title comparison that was too lenient.
    // The tie case has 400 * 500 = 500 * 400 = 200000, so only list order can decide.
    for (const auto& c : cases) {
        ShareableContent content;
        content.windows = c.windows;
        auto w = zoomMeetingWindow(content, zoom);
        if (c.expectedWidth) {
            // ASSERT stops the test here, because the next line dereferences the result.
            ASSERT_TRUE(w) << c.name;
            EXPECT_EQ(w->frame.width, *c.expectedWidth) << c.name;
        } else {
            EXPECT_FALSE(w) << c.name;
        }
    }
    // A window whose owner is unknown never qualifies.
    ShareableContent content;
    content.windows.push_back(window(10, "Zoom Meeting", 800, 500, true));
    // Title, size and visibility would all qualify this window, so only the cleared owner can
    // explain the refusal.
    content.windows[0].owningProcessID.reset();
    EXPECT_FALSE(zoomMeetingWindow(content, zoom));
}

TEST(CaptureSourcePlan, ScreenNameFallsBackToTheIdentifier) {
    std::vector<CaptureScreen> screens{{3, "DP-1"}, {9, "HDMI-1"}};
    EXPECT_EQ(CaptureEngine::screenName(9, screens), "HDMI-1");
    EXPECT_EQ(CaptureEngine::screenName(7, screens), "Screen 7");
    // The largest 32-bit identifier must print unsigned; passed through a signed int it would read
    // as -1.
    EXPECT_EQ(CaptureEngine::screenName(4294967295u, {}), "Screen 4294967295");
}

// A known identifier wins, an unknown or absent one falls back to the default device, and without
// a default there is no microphone at all.
TEST(CaptureSourcePlan, MicrophoneChoice) {
    test::FakeMicrophoneProvider mics;
    EXPECT_EQ(chooseMicrophone(mics, std::string("alsa_input.usb-mic"))->uniqueID, "alsa_input.usb-mic");
    EXPECT_EQ(chooseMicrophone(mics, std::string("unplugged"))->uniqueID, "alsa_input.builtin");
    EXPECT_EQ(chooseMicrophone(mics, std::nullopt)->uniqueID, "alsa_input.builtin");
    // Forgets the lookups made by the calls above, so the emptiness check below speaks only for
    // the empty identifier.
    mics.lookedUp.clear();
    EXPECT_EQ(chooseMicrophone(mics, std::string())->uniqueID, "alsa_input.builtin");
    EXPECT_TRUE(mics.lookedUp.empty());  // an empty id is not looked up
    mics.defaultID.reset();
    EXPECT_FALSE(chooseMicrophone(mics, std::string("unplugged")));
}

// A desktop with two displays and three applications, recorded as system audio with video at 15
// fps. Tests change single fields and plan again.
struct StreamPlan : ::testing::Test {
    PlanInput input;
    CaptureConfiguration config;
    void SetUp() override {
        input.content.displays = {{5, 1280, 800}, {6, 1920, 1080}};
        // The main display is deliberately the second in the list, so that falling back to the
        // main one and falling back to the first one give different answers.
        input.mainDisplayID = 6;
        input.screens = {{5, "DP-1"}, {6, "HDMI-1"}};
        input.ownBundleIdentifier = "com.murmelode.Murmelode";
        // Zoom has to stay last: the test for a missing Zoom removes it with pop_back.
        input.content.applications = {{"org.example.browser", 20, "browser"},
                                      {"com.murmelode.Murmelode", 30, "murmelode"},
                                      {"us.zoom.xos", 40, "zoom"}};
        config.source = RecordingSource::systemAudio;
        config.captureVideo = true;
        config.frameRate = 15;
    }
};

// Audio and video are planned apart. The sound filter sits on main display 6 although display 5
// was chosen for the picture, and both filters leave out the application whose bundle identifier
// is the program's own.
TEST_F(StreamPlan, MacAudioHearsEverythingButItselfAndFilmsTheChosenDisplay) {
    config.displayID = 5;
    auto plan = planStreams(config, input);
    EXPECT_EQ(plan.audio.filter.kind, ContentFilter::Kind::displayExcludingApplications);
    EXPECT_EQ(plan.audio.filter.displayID, 6u);  // the main display
    ASSERT_EQ(plan.audio.filter.applications.size(), 1u);
    EXPECT_EQ(plan.audio.filter.applications[0].processID, 30);
    EXPECT_EQ(plan.audio.sampleRate, 48000);
    EXPECT_EQ(plan.audio.channelCount, 2);
    EXPECT_TRUE(plan.audio.excludesCurrentProcessAudio);

    ASSERT_TRUE(plan.video);
    EXPECT_EQ(plan.video->configuration.filter.displayID, 5u);
    EXPECT_EQ(plan.video->configuration.filter.kind, ContentFilter::Kind::displayExcludingApplications);
    EXPECT_EQ(plan.video->description, "DP-1");
    EXPECT_EQ(plan.video->configuration.width, 1280);
    EXPECT_EQ(plan.video->configuration.height, 800);
    EXPECT_EQ(plan.video->configuration.minimumFrameInterval, MediaTime(1, 15));
    EXPECT_EQ(plan.video->configuration.pixelFormat, PixelFormat::nv12);
    EXPECT_EQ(plan.video->configuration.queueDepth, 6);
    EXPECT_TRUE(plan.video->configuration.showsCursor);
    EXPECT_EQ(plan.video->writerSettings, screenVideoSettings({1280, 800}, 15));
}

// The changes build on each other. The unknown 77 and the absent choice both lead to main display
// 6; once the main display is unknown or absent too, the first entry, 5, is used.
TEST_F(StreamPlan, DisplayFallsBackToTheMainThenTheFirst) {
    config.displayID = 77;  // disconnected
    EXPECT_EQ(planStreams(config, input).video->configuration.filter.displayID, 6u);
    config.displayID.reset();
    EXPECT_EQ(planStreams(config, input).video->configuration.filter.displayID, 6u);
    input.mainDisplayID = 99;  // main display not in the content
    EXPECT_EQ(planStreams(config, input).video->configuration.filter.displayID, 5u);
    input.mainDisplayID.reset();
    EXPECT_EQ(planStreams(config, input).video->description, "DP-1");
}

TEST_F(StreamPlan, ZoomHearsOnlyZoomAndFilmsItsMeetingWindow) {
    config.source = RecordingSource::zoom;
    config.displayID = 5;
    // The window is off screen, yet its title is enough to select it ahead of the chosen display
    // 5.
    input.content.windows.push_back(window(40, "Zoom Meeting", 1280, 720, false));
    input.pixelsPerPoint = 2;
    auto plan = planStreams(config, input);
    EXPECT_EQ(plan.audio.filter.kind, ContentFilter::Kind::displayIncludingApplications);
    ASSERT_EQ(plan.audio.filter.applications.size(), 1u);
    EXPECT_EQ(plan.audio.filter.applications[0].bundleIdentifier, "us.zoom.xos");
    ASSERT_TRUE(plan.video);
    EXPECT_EQ(plan.video->configuration.filter.kind, ContentFilter::Kind::window);
    EXPECT_EQ(plan.video->description, "Zoom meeting window");
    // 1280x720 points at 2 pixels each are 2560x1440, capped to 1920x1080. The bit rate below
    // follows from that capped size, not from the window's own.
    EXPECT_EQ(plan.video->configuration.width, 1920);
    EXPECT_EQ(plan.video->configuration.height, 1080);
    EXPECT_EQ(plan.video->writerSettings.averageBitRate, 3732480);
    EXPECT_EQ(plan.video->writerSettings.maxKeyFrameInterval, 60);

    // Without a meeting window a Zoom recording films only Zoom on the chosen display.
    input.content.windows.clear();
    plan = planStreams(config, input);
    EXPECT_EQ(plan.video->configuration.filter.kind, ContentFilter::Kind::displayIncludingApplications);
    EXPECT_EQ(plan.video->configuration.filter.displayID, 5u);
}

TEST_F(StreamPlan, AudioOnlyPlanHasNoVideoAndStillNeedsADisplay) {
    config.captureVideo = false;
    EXPECT_FALSE(planStreams(config, input).video);
    // Even sound alone is filtered through a display, so an empty display list fails without any
    // video being asked for.
    input.content.displays.clear();
    EXPECT_THROW(planStreams(config, input), CaptureError);
    try {
        config.source = RecordingSource::zoom;
        // Now both the display and Zoom are missing, which fixes the order of the checks: the
        // display error is reported first.
        input.content.applications.clear();
        planStreams(config, input);
        FAIL() << "expected noDisplay";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e, CaptureError::noDisplay());
    }
}

TEST_F(StreamPlan, ZoomRecordingWithoutZoomFails) {
    config.source = RecordingSource::zoom;
    // Displays are still present, so the plan gets past the display check and fails on the absent
    // application.
    input.content.applications.pop_back();
    try {
        planStreams(config, input);
        FAIL() << "expected zoomNotRunning";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::Code::zoomNotRunning);
    }
}

TEST(CaptureErrors, EveryCaseHasItsOwnMessageAndCompares) {
    // The std::string on the right makes the comparison one of text, not of pointers.
    EXPECT_EQ(CaptureError::microphonePermissionDenied().what(),
              std::string("Murmelode doesn't have permission to use the microphone. Enable it in System Settings "
                          "\u203A Privacy & Security \u203A Microphone."));
    EXPECT_EQ(CaptureError::screenPermissionDenied().what(),
              std::string("Murmelode needs \u201CScreen & System Audio Recording\u201D permission to hear the meeting. "
                          "Turn it on in System Settings \u203A Privacy & Security, then relaunch Murmelode."));
    EXPECT_EQ(CaptureError::noDisplay(), CaptureError(CaptureError::Code::noDisplay));
    EXPECT_NE(CaptureError::noDisplay(), CaptureError::zoomNotRunning());
    // Equal errors must hash equally, or hashed containers would keep duplicates and miss lookups.
    EXPECT_EQ(std::hash<CaptureError>()(CaptureError::noDisplay()),
              std::hash<CaptureError>()(CaptureError(CaptureError::Code::noDisplay)));
}

TEST(CaptureEngineAudioSettings, AreTheSharedQualitySettings) {
    EXPECT_EQ(CaptureEngine::audioSettings(AudioQuality::standard, 1).bitRate, 64000);
    EXPECT_EQ(CaptureEngine::audioSettings(AudioQuality::high, 2).bitRate, 256000);
    // A channel count above two earns no more bits: three channels get the same 256000 as stereo.
    EXPECT_EQ(CaptureEngine::audioSettings(AudioQuality::high, 3).bitRate, 256000);
    auto lossless = CaptureEngine::audioSettings(AudioQuality::lossless, 1);
    EXPECT_EQ(lossless.format, AudioSettings::Format::appleLossless);
    EXPECT_EQ(lossless.bitDepthHint, 24);
    // Lossless output has no target rate, so the field stays empty and callers must test it before
    // reading it.
    EXPECT_FALSE(lossless.bitRate);
}

}  // namespace
