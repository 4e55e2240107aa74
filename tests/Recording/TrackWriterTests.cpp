/*
 * Records synthetic sound and pictures through TrackWriter into a temporary folder, then checks
 * the writer's counters, status and log lines and, where a file should exist, what can be read
 * back from it. The helpers stamp their buffers relative to one fixed session start, so a time in
 * a test is an offset that the file's own timeline should repeat. A typical run constructs a
 * writer, calls startWriting() and startSession(), appends buffers and ends with finish(); some
 * tests leave a step out or make it fail on purpose. The fixture supplies the folder and gathers
 * the log lines, which arrive from other threads and are read once finish() has returned.
 */
#include "Core/Log.h"
#include "Media/MediaTestFiles.h"
#include "Recording/FramePool.h"
#include "Recording/TrackWriter.h"
#include "TrackProbe.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace murmelode;
using murmelode::test::decodeAudio;
using murmelode::test::decodeLastPicture;
using murmelode::test::probeFile;

namespace {

// The buffer sizes below follow from this rate: 20 ms is 960 frames, while one AAC packet holds
// 1024 frames, or 21.3 ms. Buffers and packets therefore rarely end together.
constexpr int rate = 48000;
// A host-clock session start far from zero, as on a running machine.
const MediaTime sessionStart(5'000'000'123'456'789, 1'000'000'000);

// Audio buffers of `frames` per channel, stamped at session start + seconds.
SampleBuffer noise(int channels, int frames, MediaTime pts, std::mt19937& rng, float level = 0.5f) {
    // Noise gives a lossy encoder little to save, so the track comes close to the bit rate it was
    // set to. The generator is passed by reference so that consecutive buffers continue one
    // sequence instead of repeating.
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (auto& v : s) v = d(rng);
    return SampleBuffer::audioFloat(rate, channels, s, pts);
}

// `firstFrame` is the buffer's position in the whole tone. Passing the running frame number keeps
// the sine's phase continuous from one buffer to the next; starting each at 0 would put a click at
// the joins. At amplitude 0.5 the RMS is 0.5 / √2, about 0.354, which is why the tests ask for
// more than 0.3.
SampleBuffer tone(int channels, int frames, MediaTime pts, std::int64_t firstFrame, double hz = 440) {
    std::vector<float> s(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = 0.5f * float(std::sin(2 * M_PI * hz * double(firstFrame + i) / rate));
    return SampleBuffer::audioFloat(rate, channels, s, pts);
}

// Turns an offset into a host-clock time: the session starts at 5,000,000.123456789 s, so at(1) is
// 5,000,001.123456789 s.
MediaTime at(double seconds) { return sessionStart + MediaTime::fromSeconds(seconds, rate); }

// GoogleTest builds a new fixture for each test, so `logLines` starts empty and a test can count
// its own lines.
struct TrackWriterTest : ::testing::Test {
    std::filesystem::path dir;
    // Guards `logLines` while writers run. The tests read the lines without it, which holds only
    // because they wait for finish() first.
    std::mutex logMutex;
    std::vector<std::string> logLines;
    void SetUp() override {
        // The process id and the test's name keep test programs that run side by side out of each
        // other's files.
        dir =
            std::filesystem::temp_directory_path() / ("murmelode-writer-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so a folder left by an earlier run is emptied first;
        // remove_all accepts a path that doesn't exist.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // The library's lines come from the writers' own threads.
        Log::setSink([this](const std::string& l) {
            std::lock_guard lock(logMutex);
            logLines.push_back(l);
        });
    }
    void TearDown() override {
        // The sink captures `this`, so it has to be taken out before the fixture is destroyed.
        Log::setSink(nullptr);
        std::filesystem::remove_all(dir);
    }

    // In real-time mode a full queue costs buffers, as RealTimeWriterDropsWhenItsQueueIsFull
    // shows. Tests that append faster than real time and expect exact counts need that mode off.
    static TrackWriter::Options offline() {
        TrackWriter::Options o;
        o.expectsMediaDataInRealTime = false;
        return o;
    }

    // Seconds of audio in 20 ms buffers from `from`.
    void feed(TrackWriter& w, int channels, double from, double seconds, bool useTone = false) {
        // The fixed seed makes each call produce the same noise, so a failure can be repeated.
        std::mt19937 rng(7);
        const int frames = rate / 50;
        const auto first = static_cast<std::int64_t>(std::llround(from * rate));
        // Integer division leaves out a last partial buffer: 12 s is 576000 / 960 = 600 buffers,
        // but 0.03 s would give only one.
        const auto count = static_cast<std::int64_t>(std::llround(seconds * rate)) / frames;
        for (std::int64_t i = 0; i < count; ++i) {
            // Each time is computed from a whole frame number, not by adding up 0.02 s, so a
            // buffer starts exactly where the one before ended. A rounding error of the smallest
            // size could put it before that end and have it dropped.
            MediaTime pts = sessionStart + MediaTime(first + i * frames, rate);
            w.append(useTone ? tone(channels, frames, pts, first + i * frames) : noise(channels, frames, pts, rng));
        }
    }
};

struct QualityCase {
    AudioQuality quality;
    int channels;
    const char* codec;
};

TEST_F(TrackWriterTest, EveryQualityReadsBackWithItsCodecRateChannelsAndBitRate) {
    const QualityCase cases[] = {
        {AudioQuality::standard, 1, "aac"}, {AudioQuality::standard, 2, "aac"},  {AudioQuality::high, 1, "aac"},
        {AudioQuality::high, 2, "aac"},     {AudioQuality::lossless, 1, "alac"}, {AudioQuality::lossless, 2, "alac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.quality)) + " " + std::to_string(c.channels));
        const auto settings = audioSettings(c.quality, c.channels);
        // All the cases write to the same path: a new writer removes the file it finds there, so
        // each probe reads its own case's track.
        const auto path = dir / "track.m4a";
        TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, settings, offline());
        ASSERT_TRUE(w.startWriting());
        w.startSession(sessionStart);
        feed(w, c.channels, 0, 12);
        ASSERT_TRUE(w.finish());
        EXPECT_EQ(w.status(), TrackWriterStatus::completed);
        EXPECT_EQ(w.droppedCount(), 0);

        auto probe = probeFile(path);
        ASSERT_TRUE(probe.opened) << probe.error;
        ASSERT_EQ(probe.streams.size(), 1u);
        const auto& s = probe.streams[0];
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.sampleRate, 48000);
        EXPECT_EQ(s.channels, c.channels);
        // 12 s is 562.5 AAC packets, so the sound can't end on a packet boundary; the tolerance
        // covers more than two packets.
        EXPECT_NEAR(s.duration, 12.0, 0.05);
        if (settings.bitRate) {
            // Uses the packets' own bytes and durations instead of the file size, so the
            // container's headers don't count towards the bit rate.
            const double measured = s.payloadBytes * 8.0 / s.packetSeconds;
            EXPECT_NEAR(measured, *settings.bitRate, 0.05 * *settings.bitRate);
        } else {
            // Lossless settings carry no bit rate to compare with, so the sample depth is checked
            // instead. The input is float, which makes 24 bits the writer's choice.
            EXPECT_EQ(s.bitsPerRawSample, 24);
        }
    }
}

TEST_F(TrackWriterTest, LateTrackKeepsItsOwnStartTime) {
    const auto path = dir / "microphone.m4a";
    TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 1),
                  offline());
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    // The session starts at 0 but the first buffer is stamped half a second later. A writer that
    // moved the first sample to the start of the file would fail the checks below.
    feed(w, 1, 0.5, 2, true);
    ASSERT_TRUE(w.finish());

    // One packet is 1024 / 48000 = 21.3 ms; the extra nanosecond absorbs floating-point rounding
    // at the limit.
    const double oneAacFrame = 1024.0 / rate + 1e-9;
    auto probe = probeFile(path);
    ASSERT_TRUE(probe.opened);
    EXPECT_NEAR(probe.streams[0].startTime, 0.5, oneAacFrame);
    auto audio = decodeAudio(path);
    EXPECT_NEAR(audio.firstTime, 0.5, oneAacFrame);
    EXPECT_EQ(audio.errors, 0);
    // The tone begins where its first sample was stamped.
    EXPECT_LT(audio.rms(0.45, 0.495), 0.05);
    // The window starts 5 ms after the tone does and stops 0.1 s before its end at 2.5 s, so
    // neither edge lowers the average.
    EXPECT_GT(audio.rms(0.505, 2.4), 0.3);
}

TEST_F(TrackWriterTest, GapBetweenSampleTimesStaysSilence) {
    const auto path = dir / "meeting-audio.m4a";
    TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 2),
                  offline());
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    // Two one-second buffers, one second apart.
    w.append(tone(2, rate, at(0), 0));
    // The tone's phase is counted from frame 96000, to match a buffer that starts at 2 s.
    w.append(tone(2, rate, at(2), 2 * rate));
    EXPECT_EQ(w.appendedCount(), 2);
    ASSERT_TRUE(w.finish());

    auto audio = decodeAudio(path);
    ASSERT_TRUE(audio.opened);
    EXPECT_EQ(audio.errors, 0);
    // One second of sound, one of silence and one of sound make 3 s. If the gap were closed up,
    // the sum would be about 2 s.
    EXPECT_NEAR(audio.seconds() + audio.firstTime, 3.0, 0.05);
    EXPECT_GT(audio.rms(0.1, 0.9), 0.3);
    // The window stays 50 ms away from both tones because a lossy codec spreads a little sound
    // past an edge.
    EXPECT_LT(audio.rms(1.05, 1.95), 0.001);
    EXPECT_GT(audio.rms(2.1, 2.9), 0.3);
}

TEST_F(TrackWriterTest, SamplesEarlierThanLastEndAreDroppedAndEqualOnesAccepted) {
    TrackWriter w(dir / "a.m4a", TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 1),
                  offline());
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    std::mt19937 rng(1);
    // 960 frames at 48 kHz on a shifted host timeline: the end is exact across timescales.
    const MediaTime shift = MediaTime::fromNanoseconds(1'234'567);
    const MediaTime first = at(1) - shift;
    w.append(noise(1, 960, first, rng));
    // The end is the start plus the buffer's length, here 960 / 48000 = 20 ms. It is compared for
    // equality, so no rounding between the two timescales is allowed.
    EXPECT_EQ(w.lastEnd(), first + MediaTime(960, rate));
    w.append(noise(1, 960, first, rng));                         // same time: dropped
    w.append(noise(1, 960, first + MediaTime(959, rate), rng));  // one frame early: dropped
    w.append(noise(1, 960, first + MediaTime(960, rate), rng));  // exactly at the end: accepted
    // The dropped buffers count as received but must not move lastEnd(). Had the one at frame 959
    // pushed it to frame 1919, the last buffer, at frame 960, would have been dropped too.
    EXPECT_EQ(w.receivedCount(), 4);
    EXPECT_EQ(w.appendedCount(), 2);
    EXPECT_EQ(w.droppedCount(), 2);
    EXPECT_TRUE(w.finish());
}

TEST_F(TrackWriterTest, RefusedSamplesMoveOnlyTheReceivedCounter) {
    TrackWriter w(dir / "a.m4a", TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 1),
                  offline());
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    w.append(SampleBuffer::audio(AudioFormat::float32(rate, 1), {}, at(0)));                            // no samples
    // 30 bytes are ten whole mono frames of 3 bytes, so it is the format that gets refused and not
    // an odd length.
    w.append(SampleBuffer::audio(AudioFormat{rate, 1, 24, false}, std::vector<std::byte>(30), at(0)));  // 24-bit
    size_t bytes = 0;
    auto layout = PixelBuffer::make(PixelFormat::nv12, 16, 16, &bytes);
    // A picture sent to an audio track is refused like the two buffers above. Refusal differs from
    // dropping: droppedCount() stays 0.
    w.append(SampleBuffer::video(layout, std::vector<std::byte>(bytes), at(0), MediaTime::invalid(), {}));
    EXPECT_EQ(w.receivedCount(), 3);
    EXPECT_EQ(w.appendedCount(), 0);
    EXPECT_EQ(w.droppedCount(), 0);
    // There is no end time until a buffer has been accepted, so callers have to test isValid()
    // first.
    EXPECT_FALSE(w.lastEnd().isValid());
    // Receiving samples isn't enough: with none written, finish() returns false and leaves no
    // file.
    EXPECT_FALSE(w.finish());
    EXPECT_FALSE(std::filesystem::exists(dir / "a.m4a"));
}

TEST_F(TrackWriterTest, NothingAppendedLeavesNoFileAndLogsTheCounters) {
    const auto path = dir / "microphone.m4a";
    TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::standard, 1));
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    EXPECT_FALSE(w.finish());
    EXPECT_EQ(w.status(), TrackWriterStatus::cancelled);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The one line comes from closing the track; a start that succeeds logs nothing.
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Murmelode: microphone.m4a: received 0, written 0, dropped 0, status 1, error none");
}

TEST_F(TrackWriterTest, ExistingFileIsReplacedEvenWhenTheNewCaptureNeverStarts) {
    const auto path = dir / "meeting-audio.m4a";
    // The temporary stream closes at the end of this statement, so the old file is complete on
    // disk before the writer is constructed.
    std::ofstream(path) << "an older recording";
    TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 2));
    // The constructor itself removes the old file. If capture then never starts, an earlier
    // recording can't be taken for the new one.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::mt19937 rng(3);
    // Without startWriting() a valid buffer counts as dropped, unlike the refused ones in the test
    // above.
    w.append(noise(2, 960, at(0), rng));  // not writing: dropped
    EXPECT_EQ(w.droppedCount(), 1);
    EXPECT_FALSE(w.finish());
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_EQ(logLines[0], "Murmelode: meeting-audio.m4a: received 1, written 0, dropped 1, status 0, error none");
}

TEST_F(TrackWriterTest, WriterThatCannotCreateItsFileFailsToStart) {
    // The fixture creates only `dir`, so the parent folder "missing" doesn't exist and the file
    // can't be opened.
    TrackWriter w(dir / "missing" / "a.m4a", TrackFileType::appleM4A, TrackMediaType::audio,
                  audioSettings(AudioQuality::high, 2));
    EXPECT_FALSE(w.startWriting());
    EXPECT_EQ(w.status(), TrackWriterStatus::failed);
    EXPECT_NE(w.error().find("a.m4a"), std::string::npos);
    EXPECT_FALSE(w.finish());
}

TEST_F(TrackWriterTest, RealTimeWriterDropsWhenItsQueueIsFull) {
    TrackWriter::Options o;
    o.queueCapacity = 1;
    TrackWriter w(dir / "a.m4a", TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 2),
                  o);
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    std::mt19937 rng(5);
    // Large buffers appended at once outrun the encoder thread.
    for (int i = 0; i < 20; ++i) w.append(noise(2, rate, at(i), rng));
    // How many are lost depends on how the threads are scheduled, so only the fact of a loss is
    // checked.
    EXPECT_GT(w.droppedCount(), 0);
    // Checked before finish(), so append() must decide the fate of each buffer at once: it counts
    // as either appended or dropped when the call returns.
    EXPECT_EQ(w.appendedCount() + w.droppedCount(), 20);
    EXPECT_TRUE(w.finish());
}

TEST_F(TrackWriterTest, WriterFailingMidRecordingKeepsTheFragmentsOnDisk) {
    const auto path = dir / "meeting-audio.m4a";
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // writer can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered, since an unprivileged process couldn't raise the hard one
    // again. 600 KiB spread over 40 s is about 123 kbit/s, so a track with a higher rate reaches
    // the limit before its end.
    limited.rlim_cur = 600 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool kept = false;
    std::int64_t fragments = 0;
    // Declared outside the block because the handler holds a reference to it and must not outlive
    // it.
    std::vector<std::string> failures;  // written on the writer's thread, read after it ended
    {
        TrackWriter w(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 2),
                      offline());
        w.setFailureHandler([&failures](const std::string& text) { failures.push_back(text); });
        ASSERT_TRUE(w.startWriting());
        w.startSession(sessionStart);
        feed(w, 2, 0, 40);
        // finish() returns true here though the status is failed: its result tells whether a
        // usable file was kept, not whether everything was written.
        kept = w.finish();
        fragments = w.fragmentsWritten();
        EXPECT_EQ(w.status(), TrackWriterStatus::failed);
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(kept);
    EXPECT_GE(fragments, 2);
    ASSERT_TRUE(std::filesystem::exists(path));
    auto audio = decodeAudio(path);
    ASSERT_TRUE(audio.opened);
    EXPECT_EQ(audio.errors, 0);
    EXPECT_GE(audio.seconds(), 10.0);
    // The log line still shows the failure.
    // (The encoder's own warnings reach the log too, so look for the counters line.)
    std::string counters;
    for (const auto& l : logLines)
        if (l.find("meeting-audio.m4a: received") != std::string::npos) counters = l;
    EXPECT_NE(counters.find("status 3, error Couldn't write \u201Cmeeting-audio.m4a\u201D: File too large"),
              std::string::npos)
        << counters;
    // The first failure went to the failure handler, once.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Couldn't write \u201Cmeeting-audio.m4a\u201D: File too large");
}

TEST_F(TrackWriterTest, VideoFramesBecomeAnH264Movie) {
    const auto path = dir / "screen.mov";
    // The third value is 0.12 per pixel and frame: 320 * 240 * 15 * 12 / 100 = 138240. Multiplying
    // before dividing keeps integer division from losing anything.
    VideoSettings vs{320, 240, 320 * 240 * 15 * 12 / 100, 15, 60};
    TrackWriter w(path, TrackFileType::quickTimeMovie, TrackMediaType::video, vs, offline());
    ASSERT_TRUE(w.startWriting());
    w.startSession(sessionStart);
    size_t bytes = 0;
    // Frames of another size and layout are scaled to the track's.
    auto layout = PixelBuffer::make(PixelFormat::bgra, 640, 480, &bytes);
    for (int i = 0; i < 30; ++i) {
        // Each frame is one flat shade; the last is 29 * 8 = 232, which still fits in a byte.
        std::vector<std::byte> px(bytes, std::byte(i * 8));
        w.append(
            SampleBuffer::video(layout, std::move(px), at(1.0 + i / 15.0), MediaTime(1, 15), FrameStatus::complete));
    }
    // Without a duration the next frame must start at least 1/600 s later.
    const MediaTime last = at(1.0 + 30 / 15.0);
    w.append(SampleBuffer::video(layout, std::vector<std::byte>(bytes), last, MediaTime::invalid(), {}));
    EXPECT_EQ(w.lastEnd(), last + MediaTime(1, 600));
    // Half a step after the last start, this frame comes before lastEnd() and is dropped. The next
    // one, a full 1/600 s after it, starts exactly at the end and is accepted.
    w.append(SampleBuffer::video(layout, std::vector<std::byte>(bytes), last + MediaTime(1, 1200), MediaTime::invalid(),
                                 {}));
    w.append(
        SampleBuffer::video(layout, std::vector<std::byte>(bytes), last + MediaTime(1, 600), MediaTime::invalid(), {}));
    // 30 frames with a duration, the one at 3 s and the one 1/600 s later make 32.
    EXPECT_EQ(w.appendedCount(), 32);
    EXPECT_EQ(w.droppedCount(), 1);
    ASSERT_TRUE(w.finish());

    auto probe = probeFile(path);
    ASSERT_TRUE(probe.opened);
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].codec, "h264");
    EXPECT_EQ(probe.streams[0].width, 320);
    EXPECT_EQ(probe.streams[0].height, 240);
    EXPECT_EQ(probe.streams[0].packets, 32);
    EXPECT_NEAR(probe.streams[0].startTime, 1.0, 0.01);
}

TEST_F(TrackWriterTest, FramesThatComeALittleEarlyKeepEveryTrackInOrderAcrossFragments) {
    // A capture's two tracks: frames stamped when the grabber woke up (up to a
    // millisecond off the 15 fps grid either way) and 20 ms audio buffers, with a
    // fragment every second so that many frames meet a fragment's end.
    TrackWriter::Options options = offline();
    options.fragmentInterval = 1.0;
    const auto screen = dir / "screen.mov";
    const auto meeting = dir / "meeting-audio.m4a";
    TrackWriter video(screen, TrackFileType::quickTimeMovie, TrackMediaType::video,
                      VideoSettings{320, 240, 320 * 240 * 15 * 12 / 100, 15, 60}, options);
    TrackWriter audio(meeting, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(AudioQuality::high, 2),
                      options);
    ASSERT_TRUE(video.startWriting());
    ASSERT_TRUE(audio.startWriting());
    video.startSession(sessionStart);
    audio.startSession(sessionStart);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter(-1000, 1000);  // microseconds
    std::size_t bytes = 0;
    const auto layout = PixelBuffer::make(PixelFormat::nv12, 320, 240, &bytes);
    const int frames = 6 * 15;
    std::vector<std::int64_t> stamped;  // each frame's time in the movie's 1/90000 s
    int buffer = 0;
    for (int i = 0; i < frames; ++i) {
        // Adding 1000 moves the jitter from ±1 ms to 0 to 2 ms, so the first frame can't fall
        // before the session start. Frames are 66.7 ms apart, so their order never changes.
        const MediaTime t = at(i / 15.0) + MediaTime(jitter(rng) + 1000, 1'000'000);
        // One frame interval is 6000 of these units. Keeping the values as integers lets the
        // packets be compared exactly later.
        stamped.push_back((t - sessionStart).valueAt(90000));
        // Keeps the sound level with the pictures: the first frame brings the buffers at 0, 20, 40
        // and 60 ms, the second those at 80, 100 and 120 ms.
        for (; buffer * 0.02 < (i + 1) / 15.0; ++buffer)
            audio.append(tone(2, rate / 50, at(buffer * 0.02), std::int64_t(buffer) * (rate / 50)));
        // As the grabber stamps them: no duration, a picture lasts until the next.
        video.append(SampleBuffer::video(layout, std::vector<std::byte>(bytes, std::byte(16 + i)), t,
                                         MediaTime::invalid(), FrameStatus::complete));
    }
    EXPECT_EQ(video.appendedCount(), frames);
    ASSERT_TRUE(video.finish());
    ASSERT_TRUE(audio.finish());
    EXPECT_GE(video.fragmentsWritten(), 5);

    // Nothing from the muxer: no overlap it had to mend ("Packet duration: -2 / dts:
    // … is out of range", "pts has no value"), no duration it had to guess.
    for (const std::string& line : logLines) {
        EXPECT_EQ(line.find("out of range"), std::string::npos) << line;
        EXPECT_EQ(line.find("pts has no value"), std::string::npos) << line;
        // FFmpeg begins a log line with the name of the component that wrote it. Its muxer for
        // QuickTime files is called "mov" and the one for M4A files "ipod".
        EXPECT_EQ(line.find("[mov"), std::string::npos) << line;
        EXPECT_EQ(line.find("[ipod"), std::string::npos) << line;
    }
    // Read back: every packet where it was stamped, in order. (The muxer's fix for an
    // overlap moved a frame's time and dropped its presentation time.)
    const auto pictures = test::readPackets(screen);
    ASSERT_EQ(pictures.size(), stamped.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_TRUE(pictures[i].hasPts && pictures[i].hasDts) << i;
        EXPECT_EQ(pictures[i].pts, stamped[i]) << i;
        // Equal decoding and presentation times also show that the encoder doesn't reorder
        // pictures.
        EXPECT_EQ(pictures[i].dts, stamped[i]) << i;
    }
    const auto sound = test::readPackets(meeting);
    // About 300 buffers of 960 frames make 281 packets, so 250 leaves some room while still
    // proving that the whole track was read.
    ASSERT_GT(sound.size(), 250u);
    for (std::size_t i = 0; i + 1 < sound.size(); ++i) {
        ASSERT_TRUE(sound[i].hasPts && sound[i].hasDts) << i;
        EXPECT_EQ(sound[i + 1].dts - sound[i].dts, 1024) << i;  // one AAC frame after the other
    }
}

TEST_F(TrackWriterTest, FramesTheWriterConvertsAreBt709VideoRangeAndTaggedSo) {
    // BGRA frames of another size go through the writer's own scaler; read back
    // as a player reads them, the colours come out as they went in.
    const auto path = dir / "screen.mov";
    VideoSettings vs{1280, 720, 1280 * 720 * 15 * 12 / 100, 15, 60};
    const std::uint8_t colours[][3] = {{247, 71, 60}, {10, 130, 254}, {40, 200, 80}, {128, 128, 128}};
    {
        TrackWriter w(path, TrackFileType::quickTimeMovie, TrackMediaType::video, vs, offline());
        ASSERT_TRUE(w.startWriting());
        w.startSession(sessionStart);
        size_t bytes = 0;
        auto layout = PixelBuffer::make(PixelFormat::bgra, 640, 360, &bytes);
        std::vector<std::byte> px(bytes);
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x) {
                // Four vertical bands, each 160 pixels wide, one for each colour.
                const auto* c = colours[x / 160];
                auto* p = reinterpret_cast<std::uint8_t*>(px.data()) + std::size_t(y) * layout.planeStride[0] + x * 4;
                // The table is in RGB order but the pixel format stores blue first.
                p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
            }
        for (int i = 0; i < 10; ++i)
            w.append(SampleBuffer::video(layout, px, at(i / 15.0), MediaTime(1, 15), FrameStatus::complete));
        ASSERT_TRUE(w.finish());
    }
    const auto picture = murmelode::testing::lastPictureRgb(path);
    EXPECT_EQ(picture.range, "tv");
    EXPECT_EQ(picture.space, "bt709");
    EXPECT_EQ(picture.primaries, "bt709");
    EXPECT_EQ(picture.transfer, "bt709");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The picture is scaled to twice its size, so a band is 320 pixels wide and its centre
        // lies at 160, 480, 800 or 1120. Sampling there avoids the blended colours at the edges.
        const auto got = picture.at(i * 320 + 160, 360);
        // The tolerance allows for lossy coding but not for the wrong matrix: the first colour's
        // red of 247, converted with BT.601 and read as BT.709, would come out at the 255 limit.
        // The grey alone wouldn't show such a mistake.
        EXPECT_NEAR(got.r, colours[i][0], 4);
        EXPECT_NEAR(got.g, colours[i][1], 4);
        EXPECT_NEAR(got.b, colours[i][2], 4);
    }
}

TEST_F(TrackWriterTest, Nv12FramesOfTheTracksSizeAreEncodedFromTheirOwnPaddedBytes) {
    // Rows longer than the picture and a gap between the planes, as the screen
    // grabber lays them out; the blocks come from a pool and go back to it.
    const auto path = dir / "screen.mov";
    VideoSettings vs{320, 240, 320 * 240 * 15 * 12 / 100, 15, 60};
    // Declared before the writer's block so that it outlives the writer and can be counted once
    // the writer has gone.
    FramePool pool;
    {
        TrackWriter w(path, TrackFileType::quickTimeMovie, TrackMediaType::video, vs, offline());
        ASSERT_TRUE(w.startWriting());
        w.startSession(sessionStart);
        PixelBuffer layout = PixelBuffer::make(PixelFormat::nv12, 320, 240, nullptr);
        layout.planeStride = {448, 448, 0};
        // The chroma plane starts after 250 rows, not 240. Code that worked out the offset from
        // the height would read ten rows of padding as colour.
        layout.planeOffset = {0, 448 * 250, 0};
        const std::size_t bytes = 448 * 250 + 448 * 121;
        for (int i = 0; i < 20; ++i) {
            auto block = pool.take(bytes);
            auto* p = reinterpret_cast<std::uint8_t*>(block->data());
            // A block from the pool may still hold an earlier frame, so all of it is cleared. Zero
            // differs from every value written below, which makes padding that leaks into the
            // picture visible.
            std::fill(p, p + bytes, std::uint8_t{0});  // padding that must not show
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x) p[y * 448 + x] = x < 160 ? 81 : 41;  // red | blue
            // Chroma has half the rows and half the columns, with U and V side by side: 160 pairs
            // fill 320 bytes. Column 80 here is therefore luma column 160, where red meets blue.
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    p[448 * 250 + y * 448 + 2 * x] = x < 80 ? 90 : 240;
                    p[448 * 250 + y * 448 + 2 * x + 1] = x < 80 ? 240 : 110;
                }
            w.append(SampleBuffer::videoWithData(layout, std::move(block), at(i / 15.0), MediaTime(1, 15),
                                                 FrameStatus::complete));
        }
        ASSERT_TRUE(w.finish());
    }
    EXPECT_EQ(pool.idleCount(), pool.allocatedCount()) << "every block came back";
    // Twenty frames were taken, so fewer than twenty allocations means that at least one block was
    // used again while the writer ran.
    EXPECT_LT(pool.allocatedCount(), 20u);

    auto picture = decodeLastPicture(path, {{40, 120}, {280, 120}, {319, 239}});
    ASSERT_TRUE(picture.opened);
    EXPECT_EQ(picture.frames, 20);
    ASSERT_EQ(picture.at.size(), 3u);
    EXPECT_NEAR(picture.at[0].y, 81, 4);
    EXPECT_NEAR(picture.at[0].u, 90, 4);
    EXPECT_NEAR(picture.at[0].v, 240, 4);
    EXPECT_NEAR(picture.at[1].y, 41, 4);
    EXPECT_NEAR(picture.at[1].u, 240, 4);
    EXPECT_NEAR(picture.at[1].v, 110, 4);
    EXPECT_NEAR(picture.at[2].y, 41, 4);  // the last pixel, not the padding after it
}

}  // namespace
