// Whole recordings through the capture engine on the real backends: the test
// sound server and X server, track files decoded back.
#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Capture/CaptureTestSupport.h"
#include "Media/MediaTestFiles.h"
#include "Platform/Linux/LinuxCaptureStreams.h"
#include "Platform/Linux/ProcApplications.h"
#include "Recording/CaptureEngine.h"
#include "Recording/CaptureError.h"
#include "Recording/MediaProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace murmelode {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Takes its arguments by value, so the coroutine frame keeps the engine and the error slot alive
// while it is suspended. A failure goes into the slot instead of leaving the task, since nobody
// awaits the spawned task; the fixture's start() reads the slot once the executor has run.
Task<void> startInto(std::shared_ptr<CaptureEngine> engine, CaptureConfiguration configuration,
                     std::shared_ptr<std::exception_ptr> error) {
    try {
        co_await engine->start(configuration);
    } catch (...) {
        *error = std::current_exception();
    }
}

// The result travels through a shared slot, which the fixture's stop() reads after running the
// executor.
Task<void> stopInto(std::shared_ptr<CaptureEngine> engine, std::shared_ptr<CaptureResult> result) {
    *result = co_await engine->stop();
}

// A null pointer gives an empty string, so comparing with "" means "no error". An exception_ptr
// can only be looked into by rethrowing it. The returned string is a copy, made before the
// exception is released.
std::string messageOf(std::exception_ptr error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Takes a new scan per call, so it can serve as a polling condition. Processes without an
// identifier are passed over.
bool zoomIsRunning() {
    for (const auto& app : ProcApplications::scan()) {
        if (app.bundleIdentifier && app.bundleIdentifier->starts_with("us.zoom")) return true;
    }
    return false;
}

// Work posted to the manual executor runs only when a test drives it, which start(), stop() and
// record() do. A plain sleep in a test would leave engine callbacks waiting.
struct LinuxCaptureEngineTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    test::TempFolder folder;
    std::shared_ptr<CaptureEngine> engine;
    std::vector<std::string> failures;
    // Both tone paths are initialised from `folder`, so they must stay declared below it.
    std::filesystem::path tone440 = folder.path() / "440.wav";
    std::filesystem::path tone1000 = folder.path() / "1000.wav";

    void SetUp() override {
        // On a missing service these macros return from SetUp. GoogleTest then leaves out the test
        // body but still calls TearDown, which therefore has to cope with a null engine.
        MURMELODE_REQUIRE_PULSE();
        // A capture needs a display even without video.
        MURMELODE_REQUIRE_DISPLAY();
        setMainExecutor(exec);
        // Thirty seconds outlasts the longest recording here (5 s) with room for a slow start, so
        // silence in a track is not just the tone running out.
        test::writeToneWav(tone440, 440, 30);
        test::writeToneWav(tone1000, 1000, 30);
        // The defaults belong to the server and outlive a test, so they are set anew before each
        // one. The fallback case of the microphone test counts on "virtmic".
        test::run({"pactl", "set-default-sink", "spk"});
        test::run({"pactl", "set-default-source", "virtmic"});
        engine = std::make_shared<CaptureEngine>(makeLinuxCapturePlatform(), exec);
        // The handler holds a bare pointer to the fixture and writes to `failures`, which is
        // declared after the engine and would be destroyed before it. TearDown drops the engine
        // earlier for that reason.
        engine->failureHandler = [this](std::exception_ptr e) { failures.push_back(messageOf(e)); };
    }
    void TearDown() override {
        // The engine goes first, then the queue is drained while the fixture still exists for late
        // callbacks, and only then is the global executor cleared.
        engine.reset();
        exec->runUntilIdle();
        setMainExecutor(nullptr);
        test::run({"pactl", "set-default-sink", "spk"});
    }

    std::filesystem::path source() const { return folder.path() / "Recording" / "Source"; }

    // The three track paths are filled in whatever is recorded; the flags decide what is wanted,
    // and the result says what was written. The rate of 10 is what the video tests measure
    // against.
    CaptureConfiguration configuration(RecordingSource from, bool microphone = false, bool video = false) {
        CaptureConfiguration c;
        c.source = from;
        c.includeMicrophone = microphone;
        c.captureVideo = video;
        c.quality = AudioQuality::standard;
        c.frameRate = 10;
        c.meetingTrackURL = source() / "meeting-audio.m4a";
        c.microphoneTrackURL = source() / "microphone.m4a";
        c.screenURL = source() / "screen.mov";
        return c;
    }

    // Gives "" on success, else the message of the error. An executor that does not become idle is
    // reported as a failure but does not end the test here.
    std::string start(const CaptureConfiguration& c) {
        auto error = std::make_shared<std::exception_ptr>();
        spawn(exec, startInto(engine, c, error));
        EXPECT_TRUE(exec->runUntilIdle(20));
        return messageOf(*error);
    }
    CaptureResult stop() {
        auto result = std::make_shared<CaptureResult>();
        spawn(exec, stopInto(engine, result));
        EXPECT_TRUE(exec->runUntilIdle(20));
        return *result;
    }
    // Real time passes; level and failure reports reach the test's main executor.
    void record(std::chrono::milliseconds duration) {
        // The steady clock keeps the duration right if the system time is changed meanwhile. With
        // 50 ms naps, a 5 s recording serves the executor up to about 100 times.
        auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            exec->runUntilIdle();
            std::this_thread::sleep_for(50ms);
        }
        // Picks up what was posted during the last nap.
        exec->runUntilIdle();
    }
};

// A null sink that has just started playing renders its first block at its
// idle latency: a monitor attached then hears nothing for up to two seconds.
// The checks look at the tracks after that.
constexpr double settled = 2.2;

// Tone amplitude in a stretch of a decoded track.
double toneIn(const test::DecodedAudio& audio, double from, double to, double frequency) {
    // The time is cut to a whole frame before multiplying by the channels, so the stretch begins
    // on channel 0. At 48 kHz stereo, 2.2 s is frame 105600, sample 211200.
    auto first = static_cast<std::size_t>(from * audio.sampleRate) * audio.channels;
    auto last = std::min(audio.samples.size(), static_cast<std::size_t>(to * audio.sampleRate) * audio.channels);
    // A missing or too short track counts as amplitude 0. That would satisfy a check for absence,
    // so such checks stand beside one that demands a tone.
    if (first >= last) return 0;
    std::vector<float> part(audio.samples.begin() + static_cast<std::ptrdiff_t>(first),
                            audio.samples.begin() + static_cast<std::ptrdiff_t>(last));
    return test::toneAmplitude(part, audio.channels, audio.sampleRate, frequency);
}

// The tone's amplitude in each fifth of a second, for failure messages.
std::string toneProfile(const test::DecodedAudio& audio, double frequency) {
    // A 5 s track gives about 25 numbers, of which the first eleven lie before `settled`. Both
    // test tones fit whole cycles into 0.2 s (88 and 200), which keeps the figures steady.
    std::string text;
    for (double t = 0; t + 0.2 <= audio.seconds(); t += 0.2) {
        char part[16];
        std::snprintf(part, sizeof part, "%.2f ", toneIn(audio, t, t + 0.2, frequency));
        text += part;
    }
    return text;
}

TEST_F(LinuxCaptureEngineTest, SystemAudioRecordingHoldsTheTonePlayed) {
    // Playing starts before the recording and goes on past its end. The child is ended when the
    // test leaves this scope, also through a failed ASSERT.
    ChildProcess player(test::playCommand("/usr/bin/paplay", tone440, "spk"));
    ASSERT_EQ(start(configuration(RecordingSource::systemAudio)), "");
    record(5s);
    auto result = stop();
    EXPECT_TRUE(result.meeting);
    EXPECT_FALSE(result.microphone);
    EXPECT_FALSE(result.screen);
    EXPECT_TRUE(failures.empty());

    auto audio = test::decodeAudio(source() / "meeting-audio.m4a");
    EXPECT_EQ(audio.channels, 2);
    EXPECT_NEAR(audio.seconds(), 5.0, 0.5);
    // The length check allows a track as short as 4.5 s, so the stretch ends there. The tone was
    // written at amplitude 0.5; 0.3 leaves room for losses.
    EXPECT_GT(toneIn(audio, settled, 4.5, 440), 0.3) << toneProfile(audio, 440);
    EXPECT_LT(toneIn(audio, settled, 4.5, 1000), 0.02);
}

TEST_F(LinuxCaptureEngineTest, ZoomRecordingHoldsOnlyZoomsStreamEvenWhenItMoves) {
    // The copy's process name makes it count as Zoom. The second player uses the same sink, so
    // recording the whole sink instead of one stream would bring in 1000 Hz.
    auto zoom = test::copyProgram("paplay", folder.path(), "zoom");
    ChildProcess zoomPlayer(test::playCommand(zoom, tone440, "spk"));
    ChildProcess otherPlayer(test::playCommand("/usr/bin/paplay", tone1000, "spk"));
    // A started process has no stream yet; the wait makes sure there is one to capture before the
    // recording begins.
    ASSERT_TRUE(test::waitUntil([&] { return test::sinkInputOfProcess(zoomPlayer.pid()).has_value(); }, 3s));

    ASSERT_EQ(start(configuration(RecordingSource::zoom)), "");
    // Long enough to leave a stretch after `settled` and before the move: 2.2 to 2.7 s is checked
    // below.
    record(2800ms);
    auto index = test::sinkInputOfProcess(zoomPlayer.pid());
    ASSERT_TRUE(index);
    ASSERT_EQ(test::run({"pactl", "move-sink-input", std::to_string(*index), "mic"}), 0);
    record(2200ms);
    auto result = stop();
    EXPECT_TRUE(result.meeting);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();

    auto audio = test::decodeAudio(source() / "meeting-audio.m4a");
    EXPECT_NEAR(audio.seconds(), 5.0, 0.5);
    EXPECT_GT(toneIn(audio, settled, 2.7, 440), 0.3) << "before the move: " << toneProfile(audio, 440);
    // Starts 0.6 s after the move at 2.8 s, leaving time for the capture to follow the stream to
    // the other sink.
    EXPECT_GT(toneIn(audio, 3.4, 4.6, 440), 0.3) << "after the move: " << toneProfile(audio, 440);
    EXPECT_LT(toneIn(audio, 0.2, 4.6, 1000), 0.02) << "another process's sound";
}

TEST_F(LinuxCaptureEngineTest, ZoomRecordingWithoutZoomFailsWithItsMessage) {
    // Other tests run programs named "zoom" now and then.
    ASSERT_TRUE(test::waitUntil([] { return !zoomIsRunning(); }, 10s, 100ms));
    // The error is thrown inside the coroutine and comes back through the slot as text, compared
    // word for word.
    EXPECT_EQ(start(configuration(RecordingSource::zoom)),
              "Zoom isn't running. Join your meeting in Zoom first, or use \u201CRecord Mac Audio\u201D.");
    // The refusal must come before a track file is created.
    EXPECT_FALSE(std::filesystem::exists(source() / "meeting-audio.m4a"));
}

TEST_F(LinuxCaptureEngineTest, MicrophoneTrackHoldsTheChosenSourceElseTheDefault) {
    // A second input that hears the "spk" sink, where a 440 Hz sine plays.
    std::string module;
    ASSERT_EQ(
        test::run({"pactl", "load-module", "module-remap-source", "master=spk.monitor", "source_name=murmelode_second"},
                  &module),
        0);
    // Unloads on every way out, including a failed ASSERT. It is declared before the players, so
    // they end first. The server prints the module's index with a line break, "23\n" for example,
    // which is cut off.
    struct Unload {
        std::string module;
        ~Unload() { test::run({"pactl", "unload-module", module}); }
    } unload{module.substr(0, module.find_first_of(" \n"))};
    ChildProcess sine(test::playCommand("/usr/bin/paplay", tone440, "spk"));

    // The two frequencies are in Hz. Both tones play throughout, so a wrongly chosen source shows
    // up as the wrong tone and not merely as silence.
    struct Case {
        const char* name;
        std::optional<std::string> microphoneID;
        double heard;
        double notHeard;
    };
    // The default source "virtmic" hears what plays into the "mic" sink: 1000 Hz.
    ChildProcess feed(test::playCommand("/usr/bin/paplay", tone1000, "mic"));
    for (const Case& c : {Case{"chosen input", "murmelode_second", 440, 1000},
                          Case{"unknown id: the default source", "no-such-microphone", 1000, 440}}) {
        SCOPED_TRACE(c.name);
        engine = std::make_shared<CaptureEngine>(makeLinuxCapturePlatform(), exec);
        auto config = configuration(RecordingSource::inPerson);
        config.microphoneID = c.microphoneID;
        // Without this the second case could pass on the track the first one left. A folder that
        // does not exist yet is no error.
        std::filesystem::remove_all(source());
        ASSERT_EQ(start(config), "");
        record(3s);
        auto result = stop();
        EXPECT_TRUE(result.microphone);
        EXPECT_FALSE(result.meeting);
        auto audio = test::decodeAudio(source() / "microphone.m4a");
        EXPECT_EQ(audio.channels, 1);
        // Its first samples come when the sink woke up (see `settled`); the end is the stop.
        EXPECT_GT(audio.seconds(), 3.0 - settled);
        EXPECT_LT(audio.seconds(), 3.5);
        // The shortest track accepted above is 3.0 - 2.2 = 0.8 s, so a passing track holds this
        // whole stretch.
        double from = audio.seconds() - 0.8;
        EXPECT_GT(toneIn(audio, from, audio.seconds(), c.heard), 0.2) << toneProfile(audio, c.heard);
        EXPECT_LT(toneIn(audio, from, audio.seconds(), c.notHeard), 0.01);
    }
}

TEST_F(LinuxCaptureEngineTest, DisplayRecordingIsH264AtTheScreensSizeAndRate) {
    test::TestWindow window(100, 100, 400, 300, 0xff0000, "red");
    ASSERT_EQ(start(configuration(RecordingSource::systemAudio, false, true)), "");
    EXPECT_EQ(engine->videoDescription(), "screen");
    record(3s);
    auto result = stop();
    EXPECT_TRUE(result.screen);
    EXPECT_TRUE(failures.empty());

    auto video = test::decodeVideo(source() / "screen.mov");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 800);
    ASSERT_GT(video.frames, 1);
    // Counts the gaps between frames: 31 frames over 3.0 s make 30 gaps, a rate of 10. The ASSERT
    // before it rules out a single frame, whose time span would be zero.
    double rate = (video.frames - 1) / (video.lastTime - video.firstTime);
    EXPECT_NEAR(rate, 10.0, 1.5) << video.frames << " " << video.firstTime << " " << video.lastTime;
    EXPECT_NEAR(video.frames, 30, 5);
}

TEST_F(LinuxCaptureEngineTest, AScreenRecordingKeepsItsColoursThroughTheFinalFile) {
    // Colour patches on the screen; a player converts the final file with the
    // colour standard the stream states (for untagged HD video it assumes BT.709).
    struct Patch {
        const char* name;
        std::uint32_t colour;
    };
    const Patch patches[] = {{"red", 0xf7473c},   {"blue", 0x0a82fe}, {"green", 0x28c850}, {"yellow", 0xfadc28},
                             {"white", 0xffffff}, {"grey", 0x808080}, {"black", 0x000000}, {"purple", 0x8c3cc8}};
    std::vector<std::unique_ptr<test::TestWindow>> windows;
    int i = 0;
    for (const Patch& p : patches) {
        // Four columns and two rows. Grey, i = 5, sits at (340, 400); the last patch ends at
        // (1220, 740), inside the 1280x800 screen.
        windows.push_back(
            std::make_unique<test::TestWindow>(40 + (i % 4) * 300, 40 + (i / 4) * 360, 280, 340, p.colour, p.name, 1));
        ++i;
    }
    // The bottom right corner lies outside the patches, so a recorded pointer cannot cover a
    // measured pixel.
    test::warpPointer(1279, 799);
    // Every patch on top and shown before the recording starts: a window another
    // test left behind for a moment would otherwise be filmed instead.
    for (auto& window : windows) window->raise();
    i = 0;
    for (const Patch& p : patches) {
        // The middle of the patch, half of 280 and 340 in, far from edges where neighbouring
        // colours blend in the chroma.
        const int x = 40 + (i % 4) * 300 + 140, y = 40 + (i / 4) * 360 + 170;
        // Lives outside the condition so that the failure message can show the last colour read. A
        // failed read is empty, equals no colour and is polled again.
        std::optional<std::uint32_t> shown;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                shown = test::screenPixel(x, y);
                return shown == p.colour;
            },
            10s, 50ms))
            << p.name << " patch: the screen shows " << std::hex << shown.value_or(0);
        ++i;
    }
    ASSERT_EQ(start(configuration(RecordingSource::systemAudio, false, true)), "");
    record(1500ms);
    auto result = stop();
    ASSERT_TRUE(result.screen);

    Recording recording;
    recording.folder = folder.path() / "Recording";
    recording.hasMeetingTrack = result.meeting;
    recording.hasVideo = true;
    auto plan = MediaProcessor::finalMediaPlan(recording, AudioQuality::standard);
    // The file has to be complete on return, as the loop below decodes it at once.
    MediaProcessor::renderBlocking(plan.audioSources, plan.videoSource, plan.destination, plan.fileType,
                                   plan.audioSettings, std::nullopt);

    // Checking the raw track as well as the final file tells which step changed a colour.
    for (const auto& file : {source() / "screen.mov", plan.destination}) {
        SCOPED_TRACE(file.filename().string());
        auto picture = testing::lastPictureRgb(file);
        // The stream says what it holds, so no player has to guess.
        EXPECT_EQ(picture.range, "tv");
        // Matrix, primaries and transfer curve are separate tags, and a player may guess whichever
        // is absent.
        EXPECT_EQ(picture.space, "bt709");
        EXPECT_EQ(picture.primaries, "bt709");
        EXPECT_EQ(picture.transfer, "bt709");
        ASSERT_EQ(picture.width, 1280);
        i = 0;
        for (const Patch& p : patches) {
            const auto got = picture.at(40 + (i % 4) * 300 + 140, 40 + (i / 4) * 360 + 170);
            // Unpacks 0xRRGGBB: 0xf7473c becomes 247, 71, 60. The tolerance of 4 covers
            // video-range rounding and lossy coding.
            const int r = (p.colour >> 16) & 0xff, g = (p.colour >> 8) & 0xff, b = p.colour & 0xff;
            EXPECT_NEAR(got.r, r, 4) << p.name;
            EXPECT_NEAR(got.g, g, 4) << p.name;
            EXPECT_NEAR(got.b, b, 4) << p.name;
            std::printf("%s %s: source (%d,%d,%d) read back (%d,%d,%d)\n", file.filename().c_str(), p.name, r, g, b,
                        got.r, got.g, got.b);
            ++i;
        }
    }
}

TEST_F(LinuxCaptureEngineTest, ZoomWindowRecordingFilmsTheMeetingWindowAtItsSize) {
    auto zoom = test::copyProgram("paplay", folder.path(), "zoom");
    ChildProcess zoomPlayer(test::playCommand(zoom, tone440, "spk"));
    // The process id ties this window to the copy named "zoom", and the title marks it as the
    // meeting.
    test::TestWindow meeting(50, 50, 640, 480, 0xff0000, "Zoom Meeting", zoomPlayer.pid());
    // Belongs to another process and spans 100 to 400 both ways, so it hides the meeting window's
    // centre at (370, 290). Filming that area of the screen would put blue exactly where
    // decodeVideo looks.
    test::TestWindow cover(100, 100, 300, 300, 0x0000ff, "cover", 1);
    ASSERT_EQ(start(configuration(RecordingSource::zoom, false, true)), "");
    EXPECT_EQ(engine->videoDescription(), "Zoom meeting window");
    record(3s);
    auto result = stop();
    EXPECT_TRUE(result.meeting);
    EXPECT_TRUE(result.screen);
    EXPECT_TRUE(failures.empty());

    auto video = test::decodeVideo(source() / "screen.mov");
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 480);
    ASSERT_GT(video.frames, 1);
    EXPECT_NEAR((video.frames - 1) / (video.lastTime - video.firstTime), 10.0, 1.5);
    // The window's own red (BT.709), not the window covering it.
    EXPECT_NEAR(video.centreY, 63, 10);
    // Pure red has V 240 in BT.709 video range, while the covering blue would give about 118.
    EXPECT_NEAR(video.centreV, 240, 10);
}

}  // namespace
}  // namespace murmelode
