// Meeting audio and microphone against the real sound server of the test
// services (null sinks "spk" and "mic", default source "virtmic").
#include "Capture/CaptureTestSupport.h"
#include "Platform/Linux/PulseConnection.h"
#include "Platform/Linux/PulseMeetingAudio.h"
#include "Platform/Linux/PulseMicrophone.h"
#include "Platform/Linux/PulseRecordStreamList.h"
#include "Recording/CaptureError.h"
#include "Recording/CaptureSourcePlan.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace murmelode {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Everything a stream delivered, with checks of its timeline.
struct Collected {
    // Guards samples, buffers and failures: the handlers append to them while the test body polls
    // them through the methods below. It is not recursive, so a test that holds it must not call
    // recentTone, deliveredSeconds or failureCount.
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<SampleBuffer> buffers;
    std::vector<std::string> failures;
    // Samples lie interleaved, so this turns a sample count into frames: 48000 floats are half a
    // second at two channels and a full second at one. Microphone tests set it to 1 before any
    // audio arrives.
    int channels = 2;

    // The lambdas keep a pointer to this object, so it has to outlive the stream that calls them.
    // The tests declare their Collected before the stream or session, which is then destroyed
    // first.
    CaptureStreamHandlers handlers() {
        CaptureStreamHandlers h;
        h.onSample = [this](const SampleBuffer& b) {
            std::lock_guard lock(mutex);
            auto bytes = b.bytes();
            auto* f = reinterpret_cast<const float*>(bytes.data());
            samples.insert(samples.end(), f, f + bytes.size() / sizeof(float));
            buffers.push_back(b);
        };
        h.onStopWithError = [this](std::exception_ptr e) {
            std::lock_guard lock(mutex);
            // Rethrowing is the only way to reach the message inside an exception_ptr. Something
            // not derived from std::exception would leave the handler again.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                failures.push_back(x.what());
            }
        };
        return h;
    }
    // The tone's amplitude over the last `seconds` delivered.
    double recentTone(double frequency, double seconds, int rate = 48000) {
        std::lock_guard lock(mutex);
        // The cast cuts to whole frames before the multiplication by channels, so the tail starts
        // on a frame boundary. For 0.3 s in stereo that is 14400 frames, or 28800 floats. With
        // less than that delivered, all of it is used, so an early poll measures a shorter
        // stretch.
        auto n = std::min(samples.size(), static_cast<std::size_t>(seconds * rate) * channels);
        std::vector<float> tail(samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
        return test::toneAmplitude(tail, channels, rate, frequency);
    }
    // Measures audio time, not wall time, and counts silence like any other samples. Tests use it
    // both to see that a stream flows and to wait until a given amount of new audio has arrived.
    double deliveredSeconds(int rate = 48000) {
        std::lock_guard lock(mutex);
        return double(samples.size()) / channels / rate;
    }
    std::size_t failureCount() {
        std::lock_guard lock(mutex);
        return failures.size();
    }
};

struct PulseCaptureTest : ::testing::Test {
    // Members are initialised in this order, so the folder exists before the two tone paths are
    // built from it, and it is destroyed after them.
    test::TempFolder folder;
    std::filesystem::path tone440 = folder.path() / "440.wav";
    std::filesystem::path tone1000 = folder.path() / "1000.wav";

    void SetUp() override {
        MURMELODE_REQUIRE_PULSE();
        auto problem = test::waitForTestSoundServer(15s);
        ASSERT_TRUE(problem.empty()) << problem;
        // Defaults a test before may have changed (and not put back when it was killed).
        ASSERT_EQ(test::run({"pactl", "set-default-sink", "spk"}), 0) << "the default output was not set";
        ASSERT_EQ(test::run({"pactl", "set-default-source", "virtmic"}), 0) << "the default input was not set";
        test::writeToneWav(tone440, 440, 20);
        test::writeToneWav(tone1000, 1000, 20);
    }
    void TearDown() override {
        test::run({"pactl", "set-default-sink", "spk"});
        test::run({"pactl", "set-default-source", "virtmic"});
    }

    // Everything on the default output except this process, which is excluded by its own process
    // id.
    static AudioStreamConfiguration systemAudio() {
        AudioStreamConfiguration c;
        c.filter.kind = ContentFilter::Kind::displayExcludingApplications;
        c.filter.applications = {{"com.murmelode.Murmelode", static_cast<std::int32_t>(::getpid()), "tests"}};
        return c;
    }
    // The opposite filter: only the listed applications are heard. Tests pass either the process
    // id of a running player, or an id that matches no player so that only the name can match.
    static AudioStreamConfiguration zoomAudio(std::vector<CaptureApplication> apps) {
        AudioStreamConfiguration c;
        c.filter.kind = ContentFilter::Kind::displayIncludingApplications;
        c.filter.applications = std::move(apps);
        return c;
    }
};

// A monotonically stamped, gap-free stream that starts near the start.
void expectContinuousTimeline(Collected& c, MediaTime startedAt) {
    std::lock_guard lock(c.mutex);
    // front() and back() below need at least one buffer. A failed ASSERT returns from this helper
    // only; the calling test runs on.
    ASSERT_FALSE(c.buffers.empty());
    EXPECT_LT((c.buffers.front().presentationTime() - startedAt).abs().seconds(), 0.05);
    // Times are compared exactly, not within a tolerance: a buffer at 48000/48000 with 960 frames
    // must be followed by one at 48960/48000. One lost or repeated frame would fail here.
    for (std::size_t i = 1; i < c.buffers.size(); ++i) {
        const auto& previous = c.buffers[i - 1];
        ASSERT_EQ(previous.presentationTime() + previous.duration(), c.buffers[i].presentationTime()) << i;
        ASSERT_EQ(c.buffers[i].audioFormat()->sampleRate, 48000);
        ASSERT_EQ(c.buffers[i].audioFormat()->channels, 2);
    }
    // About 20 ms apiece, trailing real time by the mix delay.
    auto end = c.buffers.back().presentationTime() + c.buffers.back().duration();
    // The clock is read now, so whatever the caller did after stopping the stream counts towards
    // the 0.6 s. The check bounds only how far the last buffer may lie in the past.
    EXPECT_LT((monotonicHostTime() - end).seconds(), 0.6);
}

// Plays a 440 Hz tone into the default output and checks three things: the tone arrives at about
// its level, nothing is delivered after the stop, and the buffers form one unbroken timeline from
// the start.
TEST_F(PulseCaptureTest, SystemAudioHearsTheDefaultOutputOnTheHostClock) {
    Collected got;
    PulseMeetingAudio stream(systemAudio(), got.handlers());
    // Read before startCapture, because expectContinuousTimeline wants the first buffer within 50
    // ms of this moment.
    auto startedAt = monotonicHostTime();
    stream.startCapture();
    EXPECT_EQ(stream.monitoredSinkName(), "spk");
    ChildProcess player(test::playCommand("/usr/bin/paplay", tone440, "spk"));
    ASSERT_TRUE(test::waitUntil([&] { return got.recentTone(440, 0.3) > 0.3; }, 5s)) << got.recentTone(440, 0.3);
    // The wait above ends as soon as the level passes 0.3, when the window may still hold some
    // silence from before the tone. Another 300 ms fills the 0.3 s window with tone alone, so that
    // the level can be compared with 0.5 below.
    std::this_thread::sleep_for(300ms);
    stream.stopCapture();
    auto afterStop = got.deliveredSeconds();
    std::this_thread::sleep_for(100ms);
    // Comparing doubles for equality works here: both values come from the same calculation, so
    // they differ only if the sample count changed.
    EXPECT_EQ(got.deliveredSeconds(), afterStop) << "delivered after stop";

    EXPECT_NEAR(got.recentTone(440, 0.3), 0.5, 0.1);
    EXPECT_LT(got.recentTone(1000, 0.3), 0.02);
    expectContinuousTimeline(got, startedAt);
    EXPECT_EQ(got.failureCount(), 0u);
}

// The default output changes while the stream runs. The player starts on "mic" only after the
// stream reports that sink, and its tone is played nowhere else, so hearing 1000 Hz proves that
// the new sink is being captured.
TEST_F(PulseCaptureTest, SystemAudioFollowsAChangeOfDefaultOutput) {
    Collected got;
    PulseMeetingAudio stream(systemAudio(), got.handlers());
    stream.startCapture();
    ASSERT_EQ(stream.monitoredSinkName(), "spk");
    ASSERT_EQ(test::run({"pactl", "set-default-sink", "mic"}), 0);
    ASSERT_TRUE(test::waitUntil([&] { return stream.monitoredSinkName() == "mic"; }, 3s));

    ChildProcess player(test::playCommand("/usr/bin/paplay", tone1000, "mic"));
    EXPECT_TRUE(test::waitUntil([&] { return got.recentTone(1000, 0.3) > 0.3; }, 5s));
    stream.stopCapture();
    EXPECT_EQ(got.failureCount(), 0u);
}

// Two players share one sink: a copy of paplay named "zoom" with 440 Hz and the plain paplay with
// 1000 Hz. Recording the whole sink would let both tones through, so the low 1000 Hz level shows
// that streams are picked out one by one.
TEST_F(PulseCaptureTest, ZoomHearsOnlyZoomsStreamsAndKeepsThemThroughAMove) {
    auto zoom = test::copyProgram("paplay", folder.path(), "zoom");
    ChildProcess zoomPlayer(test::playCommand(zoom, tone440, "spk"));
    ChildProcess otherPlayer(test::playCommand("/usr/bin/paplay", tone1000, "spk"));
    // A started process has no playback stream on the server yet; wait for it so that the capture
    // finds the stream already there.
    ASSERT_TRUE(test::waitUntil([&] { return test::sinkInputOfProcess(zoomPlayer.pid()).has_value(); }, 3s));

    Collected got;
    // As the content lists it: the Zoom client's process and application id.
    PulseMeetingAudio stream(zoomAudio({{"us.zoom.xos", zoomPlayer.pid(), "zoom"}}), got.handlers());
    stream.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return got.recentTone(440, 0.3) > 0.3; }, 5s));
    EXPECT_EQ(stream.attachedPlaybackStreams().size(), 1u);
    EXPECT_LT(got.recentTone(1000, 0.3), 0.02);

    // Moved to another output mid-recording: the monitor is attached again.
    auto index = test::sinkInputOfProcess(zoomPlayer.pid());
    ASSERT_TRUE(index);
    ASSERT_EQ(test::run({"pactl", "move-sink-input", std::to_string(*index), "mic"}), 0);
    // Asking for a full second beyond this point means the 0.3 s window can only hold audio
    // delivered after the move. Without it, tone recorded before the move could satisfy the wait.
    auto movedAt = got.deliveredSeconds();
    ASSERT_TRUE(
        test::waitUntil([&] { return got.deliveredSeconds() > movedAt + 1.0 && got.recentTone(440, 0.3) > 0.3; }, 5s));
    EXPECT_LT(got.recentTone(1000, 0.3), 0.02);
    stream.stopCapture();
    EXPECT_EQ(got.failureCount(), 0u);
}

// The capture starts with nothing to attach to, then sees a matching stream appear, end and appear
// again, all within one recording and without an error.
TEST_F(PulseCaptureTest, ZoomStreamsThatStartLaterOrAreRecreatedAreAttached) {
    auto zoom = test::copyProgram("paplay", folder.path(), "zoom");
    Collected got;
    // No Zoom stream at start: silence flows, no error.
    PulseMeetingAudio stream(zoomAudio({{"us.zoom.xos", 999999, "zoom"}}), got.handlers());
    stream.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 0.5; }, 3s));
    // Exactly zero, not merely quiet: with nothing attached the delivered samples are pure
    // silence.
    EXPECT_EQ(got.recentTone(440, 0.5), 0.0);
    EXPECT_TRUE(stream.attachedPlaybackStreams().empty());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new stream" : "recreated stream");
        // Matched by its binary name: this process was not running at start.
        ChildProcess zoomPlayer(test::playCommand(zoom, tone440, "spk"));
        ASSERT_TRUE(test::waitUntil([&] { return got.recentTone(440, 0.3) > 0.3; }, 5s));
        EXPECT_EQ(stream.attachedPlaybackStreams().size(), 1u);
        zoomPlayer.stop();
        ASSERT_TRUE(test::waitUntil([&] { return stream.attachedPlaybackStreams().empty(); }, 3s));
        // The tone has to leave the window before the next round. Otherwise the second round's
        // wait for 440 Hz could be met by what the first player left behind.
        ASSERT_TRUE(test::waitUntil([&] { return got.recentTone(440, 0.3) < 0.01; }, 3s));
    }
    stream.stopCapture();
    EXPECT_EQ(got.failureCount(), 0u);
}

// The record streams of one of our connections, by its client name.
std::vector<std::uint32_t> recordStreamsOf(const std::string& clientName) {
    std::vector<std::uint32_t> indexes;
    // A starved server may take seconds to answer.
    for (const auto& s : PulseRecordStreamList(5000ms).list()) {
        if (s.applicationName == clientName) indexes.push_back(s.index);
    }
    return indexes;
}

// As a user's mixer would: the server ends the stream.
void killRecordStream(std::uint32_t index) {
    // Uses a connection of its own, so the captured stream sees its record stream ended from
    // outside, not by its own client.
    PulseConnection connection("Murmelode test");
    PulseWaiter waiter;
    runPulseQuery(
        connection, waiter,
        [&] {
            // The C callback cannot capture, so the waiter travels as userdata. It signals
            // whatever the success flag says; a kill that did not work shows up later, when the
            // stream's index fails to change.
            return pa_context_kill_source_output(
                connection.context(), index,
                [](pa_context*, int, void* userdata) { static_cast<PulseWaiter*>(userdata)->signal(); }, &waiter);
        },
        PulseConnection::Clock::now() + 2s, "end a record stream");
}

// Runs the same course for an application filter and for system audio: hear the tone, have the
// server end the record stream, then expect a new one and more tone, with no failure reported.
TEST_F(PulseCaptureTest, MonitorsKilledByTheServerAreAttachedAgain) {
    auto zoom = test::copyProgram("paplay", folder.path(), "zoom");
    ChildProcess zoomPlayer(test::playCommand(zoom, tone440, "spk"));
    struct Case {
        const char* name;
        AudioStreamConfiguration configuration;
    };
    for (const Case& c :
         {Case{"zoom", zoomAudio({{"us.zoom.xos", zoomPlayer.pid(), "zoom"}})}, Case{"system", systemAudio()}}) {
        SCOPED_TRACE(c.name);
        Collected got;
        PulseMeetingAudio stream(c.configuration, got.handlers());
        stream.startCapture();
        ASSERT_TRUE(test::waitUntil([&] { return got.recentTone(440, 0.3) > 0.3; }, 5s));
        auto killed = recordStreamsOf("Murmelode meeting audio");
        ASSERT_EQ(killed.size(), 1u);
        killRecordStream(killed[0]);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                auto now = recordStreamsOf("Murmelode meeting audio");
                // Both conditions matter. The old index alone would mean that the kill has not
                // taken effect yet, and two entries would mean that the old and new streams exist
                // side by side.
                return now.size() == 1 && now[0] != killed[0];
            },
            3s));
        // Taken after the new stream is there. The further 0.5 s is longer than the 0.3 s window,
        // so the tone measured must have been delivered after this point.
        auto at = got.deliveredSeconds();
        EXPECT_TRUE(
            test::waitUntil([&] { return got.deliveredSeconds() > at + 0.5 && got.recentTone(440, 0.3) > 0.3; }, 5s));
        stream.stopCapture();
        EXPECT_EQ(got.failureCount(), 0u);
    }
}

// Sets an environment variable for one scope.
struct EnvOverride {
    std::string name;
    // Empty when the variable was not set at all, which differs from being set to an empty string:
    // the destructor unsets it in the first case and restores the value in the second.
    std::optional<std::string> previous;
    EnvOverride(std::string n, const std::string& value) : name(std::move(n)) {
        // Copied into a string at once, since the pointer from getenv may no longer be valid after
        // setenv.
        if (const char* p = std::getenv(name.c_str())) previous = p;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvOverride() {
        if (previous) {
            ::setenv(name.c_str(), previous->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

// A sound server of the test's own, so that it can be killed; new connections
// of this process go to it while it lives.
struct PrivateServer {
    // Destroyed in reverse order: first the environment variable is restored, then the daemon
    // ends, and last the folder with its socket goes.
    test::TempFolder folder;
    std::unique_ptr<ChildProcess> daemon;
    std::unique_ptr<EnvOverride> server;

    PrivateServer() {
        auto socket = folder.path() / "native";
        auto runtime = folder.path() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // With -n the daemon skips its default script and loads just the three modules named here.
        // --daemonize=no keeps the server in the child process itself, so ending that child ends
        // the server, and an idle time of -1 keeps it from quitting when no client is connected.
        daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
            // Off the session bus, whose sound-server name the shared server holds.
            "/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.string(),
            "HOME=" + folder.path().string(), "/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
            "--load=module-null-sink sink_name=private", "--load=module-sine-source source_name=privatemic"});
        server = std::make_unique<EnvOverride>("PULSE_SERVER", "unix:" + socket.string());
    }
    // The daemon needs a moment before it accepts clients. Each probe tries a real connection for
    // up to 200 ms and drops it at once; a throwing constructor counts as not ready yet.
    bool ready() {
        return test::waitUntil(
            [&] {
                try {
                    PulseConnection probe("Murmelode test", 200ms);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            5s, 50ms);
    }
};

// Checked for both filters, each with a fresh server. Audio must flow before the daemon is ended,
// so the failure comes from a running capture and not from its start.
TEST_F(PulseCaptureTest, ALostServerReachesTheFailureHandlerOnce) {
    for (auto configuration : {systemAudio(), zoomAudio({{"us.zoom.xos", 999999, "zoom"}})}) {
        SCOPED_TRACE(configuration.filter.kind == ContentFilter::Kind::displayIncludingApplications ? "zoom"
                                                                                                    : "system");
        PrivateServer server;
        ASSERT_TRUE(server.ready());
        Collected got;
        PulseMeetingAudio stream(configuration, got.handlers());
        stream.startCapture();
        ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 0.2; }, 3s));
        server.daemon.reset();
        ASSERT_TRUE(test::waitUntil([&] { return got.failureCount() > 0; }, 3s));
        // Leaves time for a second report to arrive, so that the count of exactly one means
        // something.
        std::this_thread::sleep_for(100ms);
        stream.stopCapture();
        EXPECT_EQ(got.failureCount(), 1u);
        EXPECT_NE(got.failures[0].find("sound server"), std::string::npos) << got.failures[0];
    }
}

// The meeting stream must already throw in its constructor. PulseMicrophone is built outside
// EXPECT_THROW and so has to succeed without a server; only its calls fail.
TEST_F(PulseCaptureTest, NothingIsMadeWithoutAServer) {
    EnvOverride server("PULSE_SERVER", "unix:/nonexistent/murmelode/native");
    Collected got;
    EXPECT_THROW(PulseMeetingAudio(systemAudio(), got.handlers()), std::runtime_error);
    PulseMicrophone microphones;
    EXPECT_THROW(microphones.defaultDevice(), std::runtime_error);
    EXPECT_THROW(microphones.makeSession(
                     {"virtmic", "VirtualMic"}, {48000, 1}, [](const SampleBuffer&) {}, [](std::exception_ptr) {}),
                 std::runtime_error);
}

// ---- microphone ----

// A source loaded for one test, named after the test's process: one left
// behind by a test that was killed is not taken for this one's.
struct LoadedSource {
    std::string name;
    std::string module;
    LoadedSource(const std::string& base, std::vector<std::string> arguments)
        : name(base + "_" + std::to_string(::getpid())) {
        std::vector<std::string> command{"pactl", "load-module"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.push_back("source_name=" + name);
        if (test::run(command, &module) != 0) throw std::runtime_error("pactl could not load " + arguments[0]);
        module = module.substr(0, module.find_first_of(" \n"));
    }
    ~LoadedSource() { unload(); }
    LoadedSource(const LoadedSource&) = delete;
    LoadedSource& operator=(const LoadedSource&) = delete;
    void unload() {
        if (!module.empty()) test::run({"pactl", "unload-module", module});
        module.clear();
    }
};

// A sine source loaded for one test.
struct SineSource : LoadedSource {
    SineSource(const std::string& base, int frequency)
        : LoadedSource(base, {"module-sine-source", "rate=48000", "frequency=" + std::to_string(frequency)}) {}
};

TEST_F(PulseCaptureTest, DeviceListHoldsInputsButNoMonitors) {
    PulseMicrophone microphones;
    auto devices = microphones.devices();
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.uniqueID);
    EXPECT_NE(std::find(names.begin(), names.end(), "virtmic"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "spk.monitor"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "mic.monitor"), names.end());
    for (const auto& d : devices) {
        if (d.uniqueID == "virtmic") EXPECT_EQ(d.localizedName, "VirtualMic");
    }

    auto fallback = microphones.defaultDevice();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->uniqueID, "virtmic");
    EXPECT_FALSE(microphones.device("no-such-source"));
    EXPECT_FALSE(microphones.device("spk.monitor"));  // monitors are not microphones
    EXPECT_FALSE(microphones.device(""));
    // An unknown id leads to the default input, not to an empty result.
    EXPECT_EQ(CaptureSourcePlan::chooseMicrophone(microphones, std::string("no-such-source"))->uniqueID, "virtmic");

    // A monitor named as the default input is passed over for a real input.
    ASSERT_EQ(test::run({"pactl", "set-default-source", "spk.monitor"}), 0);
    ASSERT_TRUE(microphones.defaultDevice());
    EXPECT_EQ(microphones.defaultDevice()->uniqueID, "virtmic");
}

TEST_F(PulseCaptureTest, MicrophoneSessionRecordsItsSourceOnTheHostClock) {
    SineSource sine("murmelode_sine", 440);
    PulseMicrophone microphones;
    auto device = microphones.device(sine.name);
    ASSERT_TRUE(device);

    Collected got;
    got.channels = 1;
    std::atomic<int> errors{0};
    auto session =
        microphones.makeSession(*device, {48000, 1}, got.handlers().onSample, [&](std::exception_ptr) { ++errors; });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(got.deliveredSeconds(), 0.0) << "a session delivers nothing before it runs";
    auto startedAt = monotonicHostTime();
    session->startRunning();
    // On a busy machine the server may take a while to start the stream.
    auto runningAt = monotonicHostTime();
    ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 1.0; }, 5s));
    session->stopRunning();

    // module-sine-source plays at a twentieth of full scale.
    EXPECT_GT(got.recentTone(440, 0.5), 0.02);
    EXPECT_LT(got.recentTone(1000, 0.5), 0.005);
    std::lock_guard lock(got.mutex);
    auto first = got.buffers.front().presentationTime().seconds();
    EXPECT_GT(first, startedAt.seconds() - 0.2);
    EXPECT_LT(first, runningAt.seconds() + 0.2);
    for (std::size_t i = 1; i < got.buffers.size(); ++i) {
        const auto& previous = got.buffers[i - 1];
        EXPECT_EQ(previous.presentationTime() + previous.duration(), got.buffers[i].presentationTime());
        // At least 20 ms each; only the rest handed over at the stop may be shorter.
        EXPECT_GE(previous.frameCount(), 960) << i;
    }
    EXPECT_EQ(errors.load(), 0);
}

// A fresh stream's first samples may be dated before startRunning(): held in
// the source while the stream was corked, or so dated by the server's first
// timing report (on a busy machine about 200 ms early). Here the stream's
// thread reads the host clock 300 ms behind the caller's, as if every sample
// had been heard that much earlier. The recording still begins at the start.
TEST_F(PulseCaptureTest, AMicrophoneSessionDeliversNothingFromBeforeItsStart) {
    SineSource sine("murmelode_early", 440);
    const auto caller = std::this_thread::get_id();
    PulseMicrophone microphones([caller] {
        auto now = monotonicHostTime();
        return std::this_thread::get_id() == caller ? now : now - MediaTime::fromNanoseconds(300'000'000);
    });
    auto device = microphones.device(sine.name);
    ASSERT_TRUE(device);
    Collected got;
    got.channels = 1;
    std::atomic<int> errors{0};
    auto session =
        microphones.makeSession(*device, {48000, 1}, got.handlers().onSample, [&](std::exception_ptr) { ++errors; });
    auto startedAt = monotonicHostTime();
    session->startRunning();
    ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 0.5; }, 5s));
    session->stopRunning();

    std::lock_guard lock(got.mutex);
    auto first = got.buffers.front().presentationTime();
    EXPECT_GE(first, startedAt) << "first buffer " << (first - startedAt).seconds() * 1000 << " ms from the start";
    for (std::size_t i = 1; i < got.buffers.size(); ++i) {
        const auto& previous = got.buffers[i - 1];
        ASSERT_EQ(previous.presentationTime() + previous.duration(), got.buffers[i].presentationTime()) << i;
    }
    EXPECT_EQ(errors.load(), 0);
}

// A virtual input loaded just now that hears an output where a tone plays: the
// server's timing reports for such a stream come seldom at first, and what it
// interpolates in between runs slow. The stamps must still follow the samples
// one after another, on the host clock, with no stretch left out.
TEST_F(PulseCaptureTest, AMicrophoneOnAVirtualInputKeepsOneContinuousTimeline) {
    LoadedSource remapped("murmelode_remapped", {"module-remap-source", "master=spk.monitor"});
    ChildProcess player(test::playCommand("/usr/bin/paplay", tone440, "spk"));

    PulseMicrophone microphones;
    auto device = microphones.device(remapped.name);
    ASSERT_TRUE(device);
    Collected got;
    got.channels = 1;
    std::atomic<int> errors{0};
    // When the latest buffer reached the test.
    std::atomic<double> arrivedAt{0};
    auto session = microphones.makeSession(
        *device, {48000, 1},
        [&, collect = got.handlers().onSample](const SampleBuffer& b) {
            collect(b);
            arrivedAt = monotonicHostTime().seconds();
        },
        [&](std::exception_ptr) { ++errors; });
    session->startRunning();
    // The first samples come when the output wakes up, up to two seconds on.
    ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 2.0; }, 8s));
    session->stopRunning();

    EXPECT_GT(got.recentTone(440, 0.5), 0.3);
    std::lock_guard lock(got.mutex);
    for (std::size_t i = 1; i < got.buffers.size(); ++i) {
        const auto& previous = got.buffers[i - 1];
        auto expected = previous.presentationTime() + previous.duration();
        ASSERT_EQ(expected, got.buffers[i].presentationTime())
            << "buffer " << i << " of " << got.buffers.size() << " starts "
            << (got.buffers[i].presentationTime() - expected).seconds() * 1000 << " ms off";
    }
    // Stamped when the samples were heard, so none after it reached us.
    auto end = got.buffers.back().presentationTime() + got.buffers.back().duration();
    EXPECT_LT(end.seconds(), arrivedAt.load() + 0.02);
    EXPECT_EQ(errors.load(), 0);
}

TEST_F(PulseCaptureTest, AMicrophoneUnpluggedMidRecordingGoesOnFromTheDefaultInput) {
    PulseMicrophone microphones;
    SineSource sine("murmelode_gone", 440);
    auto device = microphones.device(sine.name);
    ASSERT_TRUE(device);
    Collected got;
    got.channels = 1;
    std::atomic<int> errors{0};
    auto session =
        microphones.makeSession(*device, {48000, 1}, got.handlers().onSample, [&](std::exception_ptr) { ++errors; });
    session->startRunning();
    ASSERT_TRUE(test::waitUntil([&] { return got.deliveredSeconds() > 0.3; }, 5s));
    // The server moves the stream to the default input ("virtmic", fed by the "mic" sink).
    sine.unload();
    ChildProcess feed(test::playCommand("/usr/bin/paplay", tone1000, "mic"));
    EXPECT_TRUE(test::waitUntil([&] { return got.recentTone(1000, 0.3) > 0.2; }, 5s));
    session->stopRunning();
    EXPECT_EQ(errors.load(), 0);
}

// The private server offers a sine source and the monitor of its null sink, so finding
// "privatemic" also shows that the session is on this server and not on the shared one.
TEST_F(PulseCaptureTest, AMicrophoneSessionReportsALostServerOnce) {
    PrivateServer server;
    ASSERT_TRUE(server.ready());
    PulseMicrophone microphones;
    auto device = microphones.defaultDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->uniqueID, "privatemic");
    std::mutex mutex;
    std::vector<std::string> errors;
    auto session = microphones.makeSession(
        *device, {48000, 1}, [](const SampleBuffer&) {},
        [&](std::exception_ptr e) {
            std::lock_guard lock(mutex);
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                errors.push_back(x.what());
            }
        });
    session->startRunning();
    server.daemon.reset();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !errors.empty();
        },
        3s));
    // As with meeting audio, a short wait gives a second report the chance to spoil the count.
    std::this_thread::sleep_for(100ms);
    session->stopRunning();
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("sound server"), std::string::npos) << errors[0];
}

// The device is written by hand instead of looked up, as if it had vanished after being listed.
// The error must come from makeSession itself; reaching FAIL means a session was made for a source
// that does not exist.
TEST_F(PulseCaptureTest, AMicrophoneThatIsNotThereIsUnavailable) {
    PulseMicrophone microphones;
    try {
        microphones.makeSession(
            {"murmelode_never_there", "Gone"}, {48000, 1}, [](const SampleBuffer&) {}, [](std::exception_ptr) {});
        FAIL() << "no error";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.code(), CaptureError::Code::microphoneUnavailable);
    }
}

}  // namespace
}  // namespace murmelode
