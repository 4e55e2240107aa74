/*
 * Drives CaptureEngine with fake sources, permissions and a fake clock, while the track files are
 * really written and then decoded again. start() and stop() spawn the engine's coroutines on a
 * ManualExecutor and run it until idle, so each test continues only once they are done. The play
 * helpers set the clock and push tones of known loudness; the tests recognise each stretch of a
 * file by its RMS. Level reports, failures and log lines are collected in the fixture. Replacing
 * the fakes calls for a new engine through makeEngine().
 */
#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Core/Log.h"
#include "Recording/CaptureEngine.h"
#include "Recording/CaptureError.h"
#include "TrackProbe.h"
#include "support/FakeCapturePlatform.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace murmelode;
using namespace murmelode::test;

namespace {

constexpr int rate = 48000;
// 960 frames.
constexpr int bufferFrames = rate / 50;  // 20 ms

// A coroutine may outlive the call that created it, so it holds shared pointers by value instead
// of references to the caller's locals. An exception is stored, and done is set on both paths,
// which lets start() tell a failed start from one that never finished.
Task<void> startInto(std::shared_ptr<CaptureEngine> engine, CaptureConfiguration configuration,
                     std::shared_ptr<std::exception_ptr> error, std::shared_ptr<bool> done) {
    try {
        co_await engine->start(configuration);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

Task<void> stopInto(std::shared_ptr<CaptureEngine> engine, std::shared_ptr<CaptureResult> result,
                    std::shared_ptr<bool> done) {
    *result = co_await engine->stop();
    *done = true;
}

// A steady sine of the given RMS, continuous across buffers.
std::vector<float> sine(int channels, int frames, std::int64_t firstFrame, double rms, double hz = 440) {
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    // A sine's peak is its RMS times the square root of two: an RMS of 0.1 needs an amplitude of
    // about 0.141.
    const double amplitude = rms * std::sqrt(2.0);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = float(amplitude * std::sin(2 * M_PI * hz * double(firstFrame + i) / rate));
    return s;
}

struct CaptureEngineTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    FakeCapturePlatform fakes;
    std::shared_ptr<CaptureEngine> engine;
    std::filesystem::path dir;
    // Guards logLines, as the sink may be called from a thread other than the test's.
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::vector<std::pair<float, float>> levels;
    std::vector<std::string> failures;
    // The fake clock's time when start() was last called; the helpers count their seconds from
    // here.
    MediaTime sessionStart;

    void SetUp() override {
        // Set before an engine is made, because failures are delivered through the main executor.
        setMainExecutor(exec);
        dir =
            std::filesystem::temp_directory_path() / ("murmelode-engine-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left behind.
        std::filesystem::remove_all(dir);
        Log::setSink([this](const std::string& l) {
            std::lock_guard lock(logMutex);
            logLines.push_back(l);
        });
        makeEngine();
    }
    void TearDown() override {
        // The engine goes first, then the executor runs what is still queued. Only after that are
        // the log sink and the main executor taken away, as that work may still use them.
        engine.reset();
        exec->runUntilIdle();
        Log::setSink(nullptr);
        setMainExecutor(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Builds an engine on the present fakes. After `fakes` has been assigned anew this must be
    // called again, or the test would arrange one platform and record from another.
    void makeEngine() {
        engine = std::make_shared<CaptureEngine>(fakes.platform(), exec);
        engine->levelHandler = [this](float mic, float meeting) { levels.emplace_back(mic, meeting); };
        engine->failureHandler = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                // Keeps the message only, which is what the tests compare.
                failures.push_back(x.what());
            }
        };
    }

    std::filesystem::path source() const { return dir / "Recording" / "Source"; }

    CaptureConfiguration configuration(RecordingSource src = RecordingSource::systemAudio, bool microphone = true,
                                       bool video = false) {
        CaptureConfiguration c;
        c.source = src;
        c.includeMicrophone = microphone;
        c.captureVideo = video;
        c.quality = AudioQuality::high;
        c.frameRate = 15;
        c.meetingTrackURL = source() / "meeting-audio.m4a";
        c.microphoneTrackURL = source() / "microphone.m4a";
        c.screenURL = source() / "screen.mov";
        return c;
    }

    std::exception_ptr start(CaptureConfiguration c) {
        auto error = std::make_shared<std::exception_ptr>();
        auto done = std::make_shared<bool>(false);
        // Taken before the engine starts. The fake clock moves only when told to, so the engine
        // sees this same time.
        sessionStart = fakes.clock->now();
        // Spawning queues the coroutine; running the executor until idle carries it to its end. If
        // it still waits for something then, the check on done fails.
        spawn(exec, startInto(engine, c, error, done));
        exec->runUntilIdle();
        EXPECT_TRUE(*done);
        return *error;
    }

    CaptureResult stop() {
        auto result = std::make_shared<CaptureResult>();
        auto done = std::make_shared<bool>(false);
        spawn(exec, stopInto(engine, result, done));
        exec->runUntilIdle();
        EXPECT_TRUE(*done);
        return *result;
    }

    // Returns an empty text when the start succeeds, so a test can compare success and failure in
    // the same way.
    std::string startMessage(CaptureConfiguration c) {
        auto e = start(c);
        if (!e) return "";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        }
    }

    // Seconds of audio from the source, stamped from host time `at` plus `skew`
    // in 20 ms buffers; the host clock moves to each buffer's own time and the
    // engine handles each buffer before the next arrives.
    void play(FakeSource& src, int channels, double at, double seconds, double rms, double skew = 0) {
        const MediaTime anchor = sessionStart + MediaTime::fromSeconds(at, rate);
        // Whole buffers only, a remainder is dropped: 0.2 s are 9600 frames and give 10 buffers.
        const auto count = static_cast<std::int64_t>(std::llround(seconds * rate)) / bufferFrames;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t first = i * bufferFrames;
            // Computed from the frame number instead of adding up 20 ms steps, so neighbouring
            // buffers meet exactly without rounding errors piling up.
            const MediaTime hostTime = anchor + MediaTime(first, rate);
            fakes.clock->set(hostTime);
            auto samples = sine(channels, bufferFrames, first, rms);
            src.push(SampleBuffer::audioFloat(rate, channels, samples,
                                              hostTime + MediaTime::fromSeconds(skew, 1'000'000'000)));
            // Without this wait the clock would move on while the buffer is still queued, and the
            // engine would handle it at a later host time.
            engine->waitForCaptureQueue();
        }
    }
    // Like play(), but both sources get a buffer with the same time stamp in each step, mono for
    // the microphone and stereo for the meeting. The clock stays where the last buffer started:
    // after 3 s from zero it shows 2.98.
    void playBoth(double at, double seconds, double rms) {
        const MediaTime anchor = sessionStart + MediaTime::fromSeconds(at, rate);
        const auto count = static_cast<std::int64_t>(std::llround(seconds * rate)) / bufferFrames;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t first = i * bufferFrames;
            const MediaTime hostTime = anchor + MediaTime(first, rate);
            fakes.clock->set(hostTime);
            auto stereo = sine(2, bufferFrames, first, rms);
            auto mono = sine(1, bufferFrames, first, rms);
            fakes.microphones->source->push(SampleBuffer::audioFloat(rate, 1, mono, hostTime));
            fakes.streams->audio->push(SampleBuffer::audioFloat(rate, 2, stereo, hostTime));
            engine->waitForCaptureQueue();
        }
    }
    void setClock(double secondsAfterStart) {
        fakes.clock->set(sessionStart + MediaTime::fromSeconds(secondsAfterStart, rate));
    }

    std::vector<std::string> writerLines() {
        // Returns a copy made under the lock, so the caller can read it without holding the lock.
        std::lock_guard lock(logMutex);
        return logLines;
    }
};

TEST_F(CaptureEngineTest, PauseCutsTheSameTimeFromEveryTrackAndKeepsThemAligned) {
    ASSERT_FALSE(start(configuration()));
    playBoth(0, 3, 0.1);
    // playBoth left the clock at 2.98, and the pause must begin at 3 exactly.
    setClock(3);
    engine->setPaused(true);
    // A second call must not move the start of the pause or count it twice.
    engine->setPaused(true);  // twice changes nothing
    playBoth(3, 5, 0.3);      // heard while paused, never written
    setClock(8);
    engine->setPaused(false);
    engine->setPaused(false);
    playBoth(8, 2, 0.2);
    auto result = stop();
    EXPECT_EQ(result, (CaptureResult{true, true, false}));

    for (auto name : {"meeting-audio.m4a", "microphone.m4a"}) {
        SCOPED_TRACE(name);
        auto audio = decodeAudio(source() / name);
        ASSERT_TRUE(audio.opened);
        EXPECT_EQ(audio.errors, 0);
        // 3 s before and 2 s after the pause make 5 s; the 5 s in between are cut out.
        EXPECT_NEAR(audio.firstTime + audio.seconds(), 5.0, 0.03);
        EXPECT_NEAR(audio.rms(0.1, 2.9), 0.1, 0.01);
        // The part after the pause follows at once: no gap, nothing of the pause.
        EXPECT_NEAR(audio.rms(3.02, 4.95), 0.2, 0.02);
        // Half at 0.1 and half at 0.2 give an RMS of about 0.158. A gap of silence in the second
        // half would give about 0.07 and sound from the pause at 0.3 about 0.22, both outside the
        // bounds.
        EXPECT_NEAR(audio.rms(2.9, 3.1), 0.15, 0.05);
    }
}

// The meeting mix arrives a quarter second after its own time, as the Linux mix
// does; the microphone on time. Each track's level follows its samples' own time:
// 0.1 before the pause, 0.3 during it, 0.2 after it. Buffers of the late track
// straddle the pause's edges.
TEST_F(CaptureEngineTest, PauseFollowsEachSamplesOwnTimeNotItsArrival) {
    ASSERT_FALSE(start(configuration()));
    // 12000 frames are 12.5 buffers. The half puts the late track's buffers across the pause's
    // edge: one starts at frame 143520 and ends at 144480, with the pause beginning at 144000.
    const std::int64_t lagFrames = rate / 4;
    const std::int64_t pauseAt = 3 * rate;
    const std::int64_t resumeAt = 8 * rate;
    const std::int64_t endAt = 10 * rate;
    // Loudness is a function of the sample's own frame, so a sample that lands in the wrong place
    // can be heard in the file.
    auto levelAt = [&](std::int64_t frame) { return frame < pauseAt ? 0.1 : frame < resumeAt ? 0.3 : 0.2; };
    auto buffer = [&](int channels, std::int64_t first) {
        std::vector<float> s(static_cast<std::size_t>(bufferFrames) * channels);
        for (int i = 0; i < bufferFrames; ++i) {
            const double amplitude = levelAt(first + i) * std::sqrt(2.0);
            for (int c = 0; c < channels; ++c)
                s[i * channels + c] = float(amplitude * std::sin(2 * M_PI * 440 * double(first + i) / rate));
        }
        return SampleBuffer::audioFloat(rate, channels, s, sessionStart + MediaTime(first, rate));
    };
    // The loop runs on for the length of the lag, so that the meeting's last buffers still arrive
    // after the microphone has ended.
    for (std::int64_t now = 0; now < endAt + lagFrames; now += bufferFrames) {
        fakes.clock->set(sessionStart + MediaTime(now, rate));
        // The pause is set before this step's buffers are pushed. For another quarter second the
        // meeting track delivers samples from before the pause, and those must still be written.
        if (now == pauseAt) engine->setPaused(true);
        if (now == resumeAt) engine->setPaused(false);
        if (now < endAt) fakes.microphones->source->push(buffer(1, now));
        const std::int64_t meetingFirst = now - lagFrames;
        if (meetingFirst >= 0 && meetingFirst < endAt) fakes.streams->audio->push(buffer(2, meetingFirst));
        engine->waitForCaptureQueue();
    }
    EXPECT_EQ(stop(), (CaptureResult{true, true, false}));

    for (auto name : {"meeting-audio.m4a", "microphone.m4a"}) {
        SCOPED_TRACE(name);
        auto audio = decodeAudio(source() / name);
        ASSERT_TRUE(audio.opened);
        EXPECT_NEAR(audio.firstTime + audio.seconds(), 5.0, 0.03);
        EXPECT_NEAR(audio.rms(0.1, 2.95), 0.1, 0.01);
        EXPECT_NEAR(audio.rms(3.05, 4.95), 0.2, 0.02);
        // Nothing of the pause: no peak of its louder tone anywhere.
        float peak = 0;
        // Steps by whole frames and so looks at the first channel, which carries the same tone as
        // the others.
        for (std::size_t i = 0; i < audio.samples.size(); i += static_cast<std::size_t>(audio.channels))
            peak = std::max(peak, std::fabs(audio.samples[i]));
        // The pause's tone peaks at 0.3 times the root of two, about 0.42, and the loudest wanted
        // tone at about 0.28. The limit lies between them, so even a few leaked samples show up.
        EXPECT_LT(peak, 0.35f);
    }
}

TEST_F(CaptureEngineTest, LevelReportsArePairsOfZeroWhileTheLevelsDecayDuringAPause) {
    ASSERT_FALSE(start(configuration()));
    playBoth(0, 1, 0.1);
    exec->runUntilIdle();
    ASSERT_FALSE(levels.empty());
    // The level scale is logarithmic: an RMS of 0.1 gives 2/3, as the table in LevelOfAudioSamples
    // shows.
    EXPECT_NEAR(levels.back().first, 2.0 / 3.0, 0.01);
    EXPECT_NEAR(levels.back().second, 2.0 / 3.0, 0.01);
    // 20 ms buffers for one second: one report per 0.1 s at most.
    EXPECT_GE(levels.size(), 8u);
    EXPECT_LE(levels.size(), 10u);

    // Drops the reports from before the pause, so the loop below sees only later ones.
    levels.clear();
    setClock(1);
    engine->setPaused(true);
    playBoth(1, 1, 0.1);
    exec->runUntilIdle();
    ASSERT_FALSE(levels.empty());
    for (auto [mic, meeting] : levels) {
        EXPECT_EQ(mic, 0.0f);
        EXPECT_EQ(meeting, 0.0f);
    }
}

TEST_F(CaptureEngineTest, NoAudioMeansNoLevelReports) {
    ASSERT_FALSE(start(configuration()));
    // Time passing is not enough to cause a report; it takes arriving audio.
    fakes.clock->advance(5);
    engine->waitForCaptureQueue();
    exec->runUntilIdle();
    EXPECT_TRUE(levels.empty());
    stop();
}

// One microphone clock error and the place where the sound should then start; the sound itself
// begins 0.5 s after the start in each case.
struct OffsetCase {
    double skew;      // how far the microphone's clock is ahead of the host clock
    double expected;  // where its first sample lands in the file
};

TEST_F(CaptureEngineTest, TrackClockMoreThanTwoSecondsOffIsMovedOntoTheHostClock) {
    // Exactly 2.0 s is still accepted, so the sample stays at its stamp of 0.5 + 2.0 = 2.5. With
    // 2.1 or -2.1 the stamps would be 2.6 or -1.6; both are replaced by the host time, 0.5.
    const OffsetCase cases[] = {{2.0, 2.5}, {2.1, 0.5}, {-2.1, 0.5}, {1.0, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skew);
        makeEngine();
        ASSERT_FALSE(start(configuration(RecordingSource::inPerson)));
        play(*fakes.microphones->source, 1, 0.5, 1.0, 0.1, c.skew);
        auto result = stop();
        EXPECT_TRUE(result.microphone);
        auto probe = probeFile(source() / "microphone.m4a");
        ASSERT_TRUE(probe.opened);
        // The tolerance is 1024 samples, about 21 ms at this rate, and 1 ms more.
        EXPECT_NEAR(probe.streams[0].startTime, c.expected, 1024.0 / rate + 0.001);
    }
}

TEST_F(CaptureEngineTest, SampleStartingAtTheLastEndIsWrittenAnEarlierOneDropped) {
    ASSERT_FALSE(start(configuration(RecordingSource::inPerson)));
    // A microphone on a clock of its own: its samples are retimed by a nanosecond
    // offset, yet one that starts where the previous ended still meets it exactly.
    auto& mic = *fakes.microphones->source;
    // Half a second after the start plus about 3.14 s of clock error, far enough off to be moved
    // onto the host clock. The odd nanoseconds don't fall on a whole frame, so rounding in the
    // retiming would show.
    const MediaTime first = sessionStart + MediaTime(1, 2) + MediaTime::fromNanoseconds(3'141'592'653);
    setClock(0.52);
    auto s = sine(1, bufferFrames, 0, 0.1);
    mic.push(SampleBuffer::audioFloat(rate, 1, s, first));
    mic.push(SampleBuffer::audioFloat(rate, 1, s, first + MediaTime(bufferFrames, rate)));
    // Starts at frame 1919, one before the end of the second buffer at 1920, and is dropped. The
    // next starts at 1920 exactly and is written.
    mic.push(SampleBuffer::audioFloat(rate, 1, s, first + MediaTime(2 * bufferFrames - 1, rate)));
    mic.push(SampleBuffer::audioFloat(rate, 1, s, first + MediaTime(2 * bufferFrames, rate)));
    engine->waitForCaptureQueue();
    stop();
    auto lines = writerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Murmelode: microphone.m4a: received 4, written 3, dropped 1, status 1, error none");
}

TEST_F(CaptureEngineTest, SamplesBeforeTheSessionStartAreNeverHandedToTheWriter) {
    ASSERT_FALSE(start(configuration(RecordingSource::systemAudio, false)));
    // Audio the server had buffered from before the start.
    auto s = sine(2, bufferFrames, 0, 0.1);
    fakes.streams->audio->push(SampleBuffer::audioFloat(rate, 2, s, sessionStart - MediaTime(1, 1)));
    // Ends exactly at the session's start, so not one of its samples belongs to the recording.
    fakes.streams->audio->push(SampleBuffer::audioFloat(rate, 2, s, sessionStart - MediaTime(bufferFrames, rate)));
    play(*fakes.streams->audio, 2, 0, 0.2, 0.1);
    stop();
    auto lines = writerLines();
    ASSERT_EQ(lines.size(), 1u);
    // Just the 10 buffers from play() are counted: the two early ones appear neither as received
    // nor as dropped.
    EXPECT_EQ(lines[0], "Murmelode: meeting-audio.m4a: received 10, written 10, dropped 0, status 1, error none");
}

TEST_F(CaptureEngineTest, MutedMicrophoneKeepsItsLengthAsSilenceWhileTheMeetingGoesOn) {
    ASSERT_FALSE(start(configuration()));
    playBoth(0, 1, 0.1);
    // Muting is no pause: the microphone track keeps running and is filled with silence, so it
    // stays aligned with the meeting.
    engine->setMicrophoneMuted(true);
    levels.clear();
    playBoth(1, 2, 0.1);
    exec->runUntilIdle();
    ASSERT_FALSE(levels.empty());
    // Only the latest report counts, after two seconds of mute; the meeting's level is untouched
    // by it.
    EXPECT_LT(levels.back().first, 0.01f);
    EXPECT_NEAR(levels.back().second, 2.0 / 3.0, 0.01);
    engine->setMicrophoneMuted(false);
    playBoth(3, 1, 0.1);
    stop();

    auto mic = decodeAudio(source() / "microphone.m4a");
    ASSERT_TRUE(mic.opened);
    // 1 s of sound, 2 s muted and 1 s of sound again: nothing was cut out.
    EXPECT_NEAR(mic.firstTime + mic.seconds(), 4.0, 0.03);
    EXPECT_NEAR(mic.rms(0.1, 0.9), 0.1, 0.01);
    EXPECT_LT(mic.rms(1.05, 2.95), 0.001);
    EXPECT_NEAR(mic.rms(3.1, 3.9), 0.1, 0.01);
    auto meeting = decodeAudio(source() / "meeting-audio.m4a");
    EXPECT_NEAR(meeting.rms(1.05, 2.95), 0.1, 0.01);
}

TEST_F(CaptureEngineTest, StopWithoutSamplesLeavesNoFilesAndLogsEachTrack) {
    ASSERT_FALSE(start(configuration()));
    // A track without a sample counts as not recorded and its file is removed, while the folder
    // stays.
    EXPECT_EQ(stop(), (CaptureResult{false, false, false}));
    EXPECT_FALSE(std::filesystem::exists(source() / "meeting-audio.m4a"));
    EXPECT_FALSE(std::filesystem::exists(source() / "microphone.m4a"));
    EXPECT_TRUE(std::filesystem::is_directory(source()));
    auto lines = writerLines();
    // One line for each track, the meeting first. The microphone's line is there although its file
    // is gone.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Murmelode: meeting-audio.m4a: received 0, written 0, dropped 0, status 1, error none");
    EXPECT_EQ(lines[1], "Murmelode: microphone.m4a: received 0, written 0, dropped 0, status 1, error none");
    // Stopping again changes nothing.
    EXPECT_EQ(stop(), (CaptureResult{false, false, false}));
    EXPECT_EQ(writerLines().size(), 2u);
}

TEST_F(CaptureEngineTest, LevelOfAudioSamples) {
    auto floats = [](std::vector<float> v) { return SampleBuffer::audioFloat(rate, 1, v, MediaTime::zero()); };
    std::vector<float> square(480);
    // Changes its sign every 24 samples and has an RMS of exactly 1, the top of the scale.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
    std::vector<std::int16_t> fullInt(480);
    for (std::size_t i = 0; i < fullInt.size(); ++i) fullInt[i] = (i / 24) % 2 ? 32767 : -32768;
    // 961 bytes for 480 samples of two bytes each; reading must stop at the last whole sample.
    std::vector<std::byte> intBytes(fullInt.size() * 2 + 1);  // an odd last byte is ignored
    std::memcpy(intBytes.data(), fullInt.data(), fullInt.size() * 2);
    size_t videoBytes = 0;
    auto layout = PixelBuffer::make(PixelFormat::nv12, 4, 4, &videoBytes);

    // The floats show the scale: an RMS of 1 gives 1, and each factor of ten below it takes away a
    // third, until 0.001 gives 0. Formats that aren't read, empty samples and video give 0 as
    // well.
    struct Case {
        const char* name;
        SampleBuffer sample;
        float expected;
    } cases[] = {
        {"full-scale square", floats(square), 1.0f},
        {"silence", floats(std::vector<float>(480, 0.0f)), 0.0f},
        {"rms 0.1", floats(std::vector<float>(480, 0.1f)), 2.0f / 3.0f},
        {"rms 0.01", floats(std::vector<float>(480, 0.01f)), 1.0f / 3.0f},
        {"rms 0.001", floats(std::vector<float>(480, 0.001f)), 0.0f},
        {"16-bit full scale", SampleBuffer::audio(AudioFormat::int16(rate, 1), intBytes, MediaTime::zero()), 1.0f},
        {"24-bit is not read",
         SampleBuffer::audio(AudioFormat{rate, 1, 24, false}, std::vector<std::byte>(300), MediaTime::zero()), 0.0f},
        {"empty", floats({}), 0.0f},
        {"video",
         SampleBuffer::video(layout, std::vector<std::byte>(videoBytes), MediaTime::zero(), MediaTime::invalid(),
                             FrameStatus::complete),
         0.0f},
        {"not a number", floats(std::vector<float>(48, NAN)), 0.0f},
    };
    // A NaN result would fail this comparison, so samples that aren't numbers must really come out
    // as 0.
    for (const auto& c : cases) EXPECT_NEAR(CaptureEngine::level(c.sample), c.expected, 1e-5) << c.name;
}

TEST_F(CaptureEngineTest, StreamFailureReachesTheFailureHandlerOnTheMainExecutor) {
    ASSERT_FALSE(start(configuration()));
    // The failure is pushed through the source after a good start, as when a running stream
    // breaks.
    fakes.streams->audio->fail(std::make_exception_ptr(std::runtime_error("The audio server went away.")));
    EXPECT_TRUE(failures.empty());  // not before the main executor runs
    exec->runUntilIdle();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "The audio server went away.");
    // The engine itself goes on: the microphone is still recorded.
    play(*fakes.microphones->source, 1, 0, 0.5, 0.1);
    EXPECT_TRUE(stop().microphone);
}

// A file that may not grow past a limit stands in for a full disk.
struct FileSizeLimit {
    // The process's limit and signal handler from before, put back by the destructor.
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
    // Limits the size of files written by the whole process, so the object should live no longer
    // than the recording under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without special rights.
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit is lifted before the signal's handler is put back. The other way round, a late
    // write past the limit could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }
};

TEST_F(CaptureEngineTest, WriterFailingMidRecordingReachesTheFailureHandlerAndKeepsWhatWasWritten) {
    ASSERT_FALSE(start(configuration(RecordingSource::inPerson)));
    {
        // The limit lasts to the end of this block, so stop() too has to finish the file under it.
        // Decoding happens after the limit is gone.
        FileSizeLimit limit(250 * 1024);  // room for the fragment at 10 s, not the one at 20 s
        for (int second = 0; second < 30; ++second) {
            // The tone restarts with each call, but 440 Hz has whole periods in one second, so the
            // seconds join without a click.
            play(*fakes.microphones->source, 1, second, 1, 0.1);
            // Give the writer's thread time to keep up, as it does in real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto result = stop();
        exec->runUntilIdle();
        // The recording goes on long after the write fails, yet the failure is reported once, not
        // again for each further buffer.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("microphone.m4a"), std::string::npos) << failures[0];
        EXPECT_TRUE(result.microphone);  // the fragments before the failure are the recording
    }
    auto audio = decodeAudio(source() / "microphone.m4a");
    ASSERT_TRUE(audio.opened);
    // At least the fragment at 10 s survives and the one at 20 s doesn't fit; the bounds leave a
    // second on each side.
    EXPECT_GT(audio.seconds(), 9.0);
    EXPECT_LT(audio.seconds(), 21.0);
}

TEST_F(CaptureEngineTest, StartErrorsCarryTheirMessages) {
    // One way for a start to fail: `arrange` changes the fakes and the configuration, and
    // `message` is the text the user should get.
    struct Case {
        const char* name;
        std::function<void(FakeCapturePlatform&, CaptureConfiguration&)> arrange;
        std::string message;
    } cases[] = {
        {"microphone denied", [](auto& f, auto&) { f.permissions->microphone = AuthorizationStatus::denied; },
         std::string(CaptureError::message(CaptureError::Code::microphonePermissionDenied))},
        {"microphone restricted", [](auto& f, auto&) { f.permissions->microphone = AuthorizationStatus::restricted; },
         std::string(CaptureError::message(CaptureError::Code::microphonePermissionDenied))},
        {"microphone refused when asked",
         [](auto& f, auto&) {
             f.permissions->microphone = AuthorizationStatus::notDetermined;
             f.permissions->answerWhenAsked = false;
         },
         std::string(CaptureError::message(CaptureError::Code::microphonePermissionDenied))},
        {"content unreadable without the permission",
         [](auto& f, auto&) {
             f.content->unreadable = true;
             f.permissions->screenGranted = false;
         },
         std::string(CaptureError::message(CaptureError::Code::screenPermissionDenied))},
        // A display server that hangs is no missing permission: its own error stands.
        {"content unreadable with the permission", [](auto& f, auto&) { f.content->unreadable = true; },
         "The display server can't be reached."},
        {"no display", [](auto& f, auto&) { f.content->content.displays.clear(); },
         "No display was found to capture from."},
        {"no display before no zoom",
         [](auto& f, auto& c) {
             // Both the display and Zoom are missing here; the display's error must win, so the
             // order of the checks matters.
             f.content->content.displays.clear();
             c.source = RecordingSource::zoom;
         },
         "No display was found to capture from."},
        {"zoom not running", [](auto&, auto& c) { c.source = RecordingSource::zoom; },
         "Zoom isn't running. Join your meeting in Zoom first, or use \u201CRecord Mac Audio\u201D."},
        {"no microphone", [](auto& f, auto&) { f.microphones->defaultID.reset(); },
         "The selected microphone isn't available."},
        {"microphone refuses", [](auto& f, auto&) { f.microphones->refuses = true; },
         "The selected microphone isn't available."},
        {"stream start declined",
         [](auto& f, auto&) { f.streams->audio->startError = std::make_exception_ptr(CaptureDeclinedError()); },
         std::string(CaptureError::message(CaptureError::Code::screenPermissionDenied))},
        {"stream start fails otherwise",
         [](auto& f, auto&) {
             f.streams->audio->startError = std::make_exception_ptr(std::runtime_error("No audio server."));
         },
         "No audio server."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fakes for each case, so that one case's failure doesn't leak into the next. They
        // are arranged before makeEngine() hands them to the new engine.
        fakes = FakeCapturePlatform();
        auto config = configuration();
        c.arrange(fakes, config);
        makeEngine();
        EXPECT_EQ(startMessage(config), c.message);
        engine.reset();
        // Whatever got started was stopped again.
        EXPECT_FALSE(fakes.microphones->source->running);
        EXPECT_FALSE(fakes.streams->audio->running);
    }
}

TEST_F(CaptureEngineTest, PermissionQuestionsAreAskedOnlyWhenTheyCanHelp) {
    fakes.permissions->microphone = AuthorizationStatus::denied;
    makeEngine();
    EXPECT_FALSE(startMessage(configuration()).empty());
    // A refusal already given can't be changed by asking, so the start fails without a question.
    EXPECT_EQ(fakes.permissions->microphoneRequests, 0);

    fakes = FakeCapturePlatform();
    fakes.permissions->microphone = AuthorizationStatus::notDetermined;
    makeEngine();
    // With the answer still open the engine asks once; the fake agrees and the start goes through.
    EXPECT_EQ(startMessage(configuration()), "");
    EXPECT_EQ(fakes.permissions->microphoneRequests, 1);
    stop();

    fakes = FakeCapturePlatform();
    fakes.content->unreadable = true;
    fakes.permissions->screenGranted = false;
    makeEngine();
    EXPECT_FALSE(startMessage(configuration()).empty());
    // The screen permission is asked for although this start fails anyway.
    EXPECT_EQ(fakes.permissions->screenRequests, 1);

    // A microphone-only recording never reads the screen.
    fakes = FakeCapturePlatform();
    fakes.content->unreadable = true;
    makeEngine();
    // The content is unreadable, as in the case before, yet an in-person recording starts without
    // an error.
    EXPECT_EQ(startMessage(configuration(RecordingSource::inPerson)), "");
    stop();
}

TEST_F(CaptureEngineTest, WriterThatCannotStartFailsTheStart) {
    // A folder where the track file should go: the file cannot be created.
    std::filesystem::create_directories(source() / "meeting-audio.m4a" / "occupied");
    // The folder inside keeps the path from being an empty directory, which a simple removal
    // before writing could have cleared away.
    auto message = startMessage(configuration());
    EXPECT_NE(message.find("meeting-audio.m4a"), std::string::npos) << message;
    // No source was started at all: the writers are set up before the sources, so a file problem
    // needs no source stopped again.
    EXPECT_EQ(fakes.streams->audio->starts, 0);
    EXPECT_EQ(fakes.microphones->source->starts, 0);
}

TEST_F(CaptureEngineTest, DroppingAnEngineAfterAFailedStartStopsEverySource) {
    // The microphone runs, then the video stream's start fails.
    fakes.streams->video->startError = std::make_exception_ptr(std::runtime_error("No X server."));
    makeEngine();
    EXPECT_EQ(startMessage(configuration(RecordingSource::systemAudio, true, true)), "No X server.");
    // Checked while the engine still exists: the failed start itself stops the microphone and the
    // streams, not only the destructor.
    EXPECT_FALSE(fakes.microphones->source->running);
    EXPECT_FALSE(fakes.streams->audio->running);
    EXPECT_FALSE(fakes.streams->video->running);
    engine.reset();
    // Late samples and failures reach nothing.
    auto s = sine(1, bufferFrames, 0, 0.1);
    // A source may still deliver a buffer after the engine is gone; it must not reach the
    // destroyed engine or create a file.
    fakes.microphones->source->push(SampleBuffer::audioFloat(rate, 1, s, sessionStart));
    exec->runUntilIdle();
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(std::filesystem::exists(source() / "microphone.m4a"));
}

TEST_F(CaptureEngineTest, DroppingARunningEngineKeepsWhatWasRecorded) {
    ASSERT_FALSE(start(configuration()));
    play(*fakes.streams->audio, 2, 0, 1, 0.1);
    // The failure is on its way to the main executor but not yet delivered, as the executor hasn't
    // run. Dropping the engine next must keep it from the handler.
    fakes.streams->audio->fail(std::make_exception_ptr(std::runtime_error("gone")));
    engine.reset();  // abandoned without stop
    exec->runUntilIdle();
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(fakes.streams->audio->running);
    EXPECT_FALSE(fakes.microphones->source->running);
    // The file can be opened and holds the whole second, so it was finished without a call to
    // stop().
    auto audio = decodeAudio(source() / "meeting-audio.m4a");
    ASSERT_TRUE(audio.opened);
    EXPECT_NEAR(audio.seconds(), 1.0, 0.05);
    EXPECT_FALSE(std::filesystem::exists(source() / "microphone.m4a"));
}

TEST_F(CaptureEngineTest, OnlyCompleteFramesOfTheVideoStreamAreWritten) {
    ASSERT_FALSE(start(configuration(RecordingSource::systemAudio, false, true)));
    EXPECT_EQ(engine->videoDescription(), std::optional<std::string>("Built-in Display"));
    ASSERT_TRUE(fakes.streams->videoConfiguration);
    const auto& vc = *fakes.streams->videoConfiguration;
    EXPECT_EQ(vc.width, 1280);
    EXPECT_EQ(vc.height, 800);
    // One fifteenth of a second, from the frame rate of 15 in configuration().
    EXPECT_EQ(vc.minimumFrameInterval, MediaTime(1, 15));

    size_t bytes = 0;
    auto layout = PixelBuffer::make(PixelFormat::nv12, vc.width, vc.height, &bytes);
    // Three of the nine are complete, the first, the fourth and the last. An absent status is not
    // taken for complete.
    const std::optional<FrameStatus> statuses[] = {FrameStatus::complete, FrameStatus::idle,    std::nullopt,
                                                   FrameStatus::complete, FrameStatus::blank,   FrameStatus::suspended,
                                                   FrameStatus::started,  FrameStatus::stopped, FrameStatus::complete};
    int i = 0;
    for (auto status : statuses) {
        // Times rise with each frame, written or not, so the gaps left by skipped frames stay
        // visible in the stamps.
        const MediaTime t = sessionStart + MediaTime(i + 1, 15);
        fakes.clock->set(t);
        fakes.streams->video->push(
            SampleBuffer::video(layout, std::vector<std::byte>(bytes, std::byte(16)), t, MediaTime(1, 15), status));
        engine->waitForCaptureQueue();
        ++i;
    }
    auto result = stop();
    EXPECT_TRUE(result.screen);
    // The audio stream was started but got no buffer, so the meeting track counts as not recorded.
    EXPECT_FALSE(result.meeting);
    auto probe = probeFile(source() / "screen.mov");
    ASSERT_TRUE(probe.opened);
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].codec, "h264");
    EXPECT_EQ(probe.streams[0].width, 1280);
    EXPECT_EQ(probe.streams[0].height, 800);
    // The three complete frames, one packet each.
    EXPECT_EQ(probe.streams[0].packets, 3);
}

TEST_F(CaptureEngineTest, ExistingTrackFilesOfAnEarlierAttemptAreReplaced) {
    std::filesystem::create_directories(source());
    std::ofstream(source() / "microphone.m4a") << "left over";
    ASSERT_FALSE(start(configuration(RecordingSource::inPerson)));
    std::string head;
    // Reads the first word of the file while the recording runs; it would be "left" if the old
    // content were still there.
    std::ifstream(source() / "microphone.m4a") >> head;
    EXPECT_NE(head, "left");
    EXPECT_EQ(stop(), (CaptureResult{false, false, false}));
    // The old file doesn't come back either: without samples the track leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(source() / "microphone.m4a"));
}

}  // namespace
