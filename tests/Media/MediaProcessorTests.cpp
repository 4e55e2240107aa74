/*
 * Writes small audio and video tracks, runs MediaProcessor on them and measures the result:
 * codecs, durations and packet counts by probing, tone onsets and levels by decoding. Meeting
 * audio is a 440 Hz tone by default and the microphone one of 1000 Hz, so both can be found again
 * in a mix. The fixture gives each test a recording folder of its own and an executor driven by
 * hand, and run() turns a coroutine into a plain call that returns its value or throws. Many of
 * the failure tests also check that an earlier result and the folder's contents are left as they
 * were.
 */
#include "Recording/MediaProcessor.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Core/Log.h"
#include "Media/FailingFileSystem.h"
#include "Media/MediaTestFiles.h"
#include "Recording/MediaFFmpeg.h"
#include "Recording/TrackWriter.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using namespace murmelode::testing;

// Exports go to root while the recording lives in folder below it, so an exported speech file does
// not show up in folderEntries().
class MediaProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        executor = std::make_shared<ManualExecutor>();
        // The main executor is global state, so TearDown takes it away again before the next test
        // sets its own.
        setMainExecutor(executor);
        // Process id and test name keep test programs that run side by side out of each other's
        // files. The folder is cleared first in case an earlier run with the same id left
        // something.
        root = fs::temp_directory_path() / ("media-tests-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        folder = root / "Zoom Meeting 2025-03-04 09.15";
        fs::create_directories(folder / "Source");
    }
    void TearDown() override {
        setMainExecutor(nullptr);
        fs::remove_all(root);
    }

    // Runs a task on the test's executor to its end and returns its result.
    template <typename T>
    T run(Task<T> task) {
        // Stays empty when the task throws, which is why the error is checked before the value is
        // taken out.
        std::optional<T> result;
        std::exception_ptr error;
        spawn(executor, capture(std::move(task), &result, &error));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that
        // return void.
        EXPECT_TRUE(executor->runUntilIdle(120));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
    // A task without a result needs its own overload, as there is no std::optional<void>.
    void run(Task<void> task) {
        std::exception_ptr error;
        spawn(executor, captureVoid(std::move(task), &error));
        EXPECT_TRUE(executor->runUntilIdle(120));
        if (error) std::rethrow_exception(error);
    }
    // Stores an exception instead of letting it leave the coroutine, so that run() can throw it
    // again in the test's own call. Both pointers lead to locals of run(), so the task has to be
    // finished before run() returns.
    template <typename T>
    static Task<void> capture(Task<T> task, std::optional<T>* result, std::exception_ptr* error) {
        try {
            T value = co_await std::move(task);
            result->emplace(std::move(value));
        } catch (...) {
            *error = std::current_exception();
        }
    }
    static Task<void> captureVoid(Task<void> task, std::exception_ptr* error) {
        try {
            co_await std::move(task);
        } catch (...) {
            *error = std::current_exception();
        }
    }

    // Sets the flags only and creates no files. Tests use that to list tracks that do not exist on
    // disk.
    Recording recording(bool meeting, bool microphone, bool video) const {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Zoom Meeting";
        r.folder = folder;
        r.hasMeetingTrack = meeting;
        r.hasMicrophoneTrack = microphone;
        r.hasVideo = video;
        r.state = ProcessingState::processing;
        return r;
    }
    // These three names have to match the sources that MediaProcessor derives from the recording's
    // folder; FinalMediaPlanTest checks the same names.
    fs::path meetingFile() const { return folder / "Source" / "meeting-audio.m4a"; }
    fs::path microphoneFile() const { return folder / "Source" / "microphone.m4a"; }
    fs::path screenFile() const { return folder / "Source" / "screen.mov"; }

    void writeMeeting(double seconds, double frequency = 440, AudioQuality quality = AudioQuality::standard,
                      double fragmentSeconds = 10) const {
        ToneTrack t;
        t.fragmentSeconds = fragmentSeconds;
        t.channels = 2;
        t.settings = audioSettings(quality, 2);
        // A segment is start, length, frequency and the level per channel; a single level applies
        // to both channels.
        t.segments = {{0.0, seconds, frequency, {0.3f}}};
        writeToneTrack(meetingFile(), t);
    }
    // A start above zero leaves the track without sound up to that moment, as when the microphone
    // joins late.
    void writeMicrophone(double start, double seconds, double frequency = 1000,
                         AudioQuality quality = AudioQuality::standard, double fragmentSeconds = 10) const {
        ToneTrack t;
        t.fragmentSeconds = fragmentSeconds;
        t.channels = 1;
        t.settings = audioSettings(quality, 1);
        t.segments = {{start, seconds, frequency, {0.3f}}};
        writeToneTrack(microphoneFile(), t);
    }
    // Files in the recording folder other than the ones a test put there.
    std::vector<std::string> folderEntries() const {
        // Names that begin with a dot are listed as well, so a partial file left by a failed
        // render is noticed. Directory order is unspecified, hence the sort.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<ManualExecutor> executor;
    fs::path root;
    fs::path folder;
};

// --- The final-media rule

TEST(FinalMediaPlanTest, NameTypeAndSettingsFollowVideoAndQuality) {
    struct Case {
        bool video;
        AudioQuality quality;
        const char* name;
        MediaFileType type;
        AudioSettings settings;
    };
    // Lossless with video expects the settings of high quality, and the file type follows the
    // video flag alone.
    const Case cases[] = {
        {false, AudioQuality::standard, "Meeting.m4a", MediaFileType::appleM4A,
         audioSettings(AudioQuality::standard, 2)},
        {false, AudioQuality::high, "Meeting.m4a", MediaFileType::appleM4A, audioSettings(AudioQuality::high, 2)},
        {false, AudioQuality::lossless, "Meeting.m4a", MediaFileType::appleM4A,
         audioSettings(AudioQuality::lossless, 2)},
        {true, AudioQuality::standard, "Meeting.mp4", MediaFileType::mpeg4, audioSettings(AudioQuality::standard, 2)},
        {true, AudioQuality::lossless, "Meeting.mp4", MediaFileType::mpeg4, audioSettings(AudioQuality::high, 2)},
    };
    for (const Case& c : cases) {
        Recording r;
        // The folder does not exist. The plan names its sources from the recording's flags,
        // without looking at the disk.
        r.folder = "/library/Meeting";
        r.hasVideo = c.video;
        r.hasMeetingTrack = true;
        r.hasMicrophoneTrack = true;
        auto plan = MediaProcessor::finalMediaPlan(r, c.quality);
        EXPECT_EQ(plan.fileName, c.name);
        EXPECT_EQ(plan.destination, fs::path("/library/Meeting") / c.name);
        EXPECT_EQ(plan.fileType, c.type);
        EXPECT_EQ(plan.audioSettings, c.settings);
        // Stops the test before the indexing below could run past the end. Meeting audio comes
        // first, then the microphone.
        ASSERT_EQ(plan.audioSources.size(), 2u);
        EXPECT_EQ(plan.audioSources[0], fs::path("/library/Meeting/Source/meeting-audio.m4a"));
        EXPECT_EQ(plan.audioSources[1], fs::path("/library/Meeting/Source/microphone.m4a"));
        if (c.video) {
            EXPECT_EQ(plan.videoSource, fs::path("/library/Meeting/Source/screen.mov"));
        } else {
            EXPECT_FALSE(plan.videoSource);
        }
    }
}

TEST(MediaProcessorErrorTest, Messages) {
    EXPECT_STREQ(MediaProcessorError::noInput().what(), "There is no audio in this recording.");
    EXPECT_EQ(MediaProcessorError::noInput().kind(), MediaProcessorError::Kind::noInput);
    // what() adds the prefix for the user, while detail() keeps the bare text.
    auto failed = MediaProcessorError::failed("read error");
    EXPECT_STREQ(failed.what(), "Processing failed: read error");
    EXPECT_EQ(failed.kind(), MediaProcessorError::Kind::failed);
    EXPECT_EQ(failed.detail(), "read error");
}

// --- Final media

TEST_F(MediaProcessorTest, TracksKeepTheirPlaceOnTheTimelineAtFullLevel) {
    writeMeeting(4.0, 440);
    // The microphone covers 1 s to 4 s and so ends together with the meeting audio; the mix must
    // last 4 s, not 4 + 3.
    writeMicrophone(1.0, 3.0, 1000);
    const std::string meetingBytes = readBytes(meetingFile());
    const std::string microphoneBytes = readBytes(microphoneFile());

    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, true, false), AudioQuality::standard));
    EXPECT_EQ(name, folder.filename().string() + ".m4a");

    FileInfo info = probe(folder / name);
    // The brand is a four-character code, so the trailing space belongs to it.
    EXPECT_EQ(info.majorBrand, "M4A ");
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].codec, "aac");
    EXPECT_EQ(info.streams[0].sampleRate, 48000);
    EXPECT_EQ(info.streams[0].channels, 2);

    DecodedAudio audio = decodeAudio(folder / name);
    ASSERT_EQ(audio.planes.size(), 2u);
    EXPECT_NEAR(audio.startTime, 0.0, 0.001);
    EXPECT_NEAR(audio.seconds(), 4.0, 0.05);
    for (const auto& channel : audio.planes) {
        // The threshold of 0.15 is half the tone's level of 0.3, so an onset is found where the
        // tone has clearly begun, not at encoder noise.
        EXPECT_NEAR(toneOnset(channel, 48000, 1000, 0.15), 1.0, 0.05);
        EXPECT_LT(toneOnset(channel, 48000, 440, 0.15), 0.05);
        // Mono microphone at full level in both channels; meeting audio unchanged.
        EXPECT_NEAR(toneAmplitude(channel, 48000, 1000, 2 * 48000, 9600), 0.3, 0.03);
        EXPECT_NEAR(toneAmplitude(channel, 48000, 440, 2 * 48000, 9600), 0.3, 0.03);
        // The window starts at sample 24000, which is 0.5 s, and ends at 0.7 s, before the
        // microphone's start at 1 s. Any 1000 Hz tone here would mean that the track had been
        // moved forward.
        EXPECT_LT(toneAmplitude(channel, 48000, 1000, 48000 / 2, 9600), 0.01);
    }
    // Sources are only read.
    EXPECT_EQ(readBytes(meetingFile()), meetingBytes);
    EXPECT_EQ(readBytes(microphoneFile()), microphoneBytes);
    // The render's own temporary files must be gone as well. "Source" sorts before the name, which
    // starts with "Zoom".
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Source", name}));
}

TEST_F(MediaProcessorTest, QualityChoosesTheEncoder) {
    struct Case {
        AudioQuality quality;
        bool video;
        const char* codec;
        std::int64_t bitRate;  // 0: lossless
    };
    // Lossless with video gives AAC at the rate of high quality; ALAC is expected only without
    // video.
    const Case cases[] = {
        {AudioQuality::standard, false, "aac", 128000},
        {AudioQuality::high, false, "aac", 256000},
        {AudioQuality::lossless, false, "alac", 0},
        {AudioQuality::lossless, true, "aac", 256000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.quality)) + (c.video ? " with video" : ""));
        writeMeeting(2.0, 440, c.quality);
        writeMicrophone(0.5, 1.0, 1000, c.quality);
        if (c.video) writeScreenTrack(screenFile(), {});
        std::string name = run(MediaProcessor::buildFinalMedia(recording(true, true, c.video), c.quality));
        EXPECT_EQ(fs::path(name).extension(), c.video ? ".mp4" : ".m4a");
        FileInfo info = probe(folder / name);
        const StreamInfo* a = info.firstAudio();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codec, c.codec);
        EXPECT_EQ(a->sampleRate, 48000);
        // For 128000 the tolerance of a fifth accepts 102400 to 153600. The lossless case has no
        // target rate and is left out.
        EXPECT_EQ(a->channels, 2);
        // A tone needs fewer bits than the encoder may spend: the measured rate runs a little low.
        if (c.bitRate) EXPECT_NEAR(static_cast<double>(a->bitRate), static_cast<double>(c.bitRate), c.bitRate * 0.2);
        EXPECT_EQ(info.firstVideo() != nullptr, c.video);
        DecodedAudio audio = decodeAudio(folder / name);
        EXPECT_NEAR(toneOnset(audio.planes[1], 48000, 1000, 0.15), 0.5, 0.05);
        EXPECT_NEAR(toneAmplitude(audio.planes[0], 48000, 440, 48000, 4800), 0.3, 0.03);
        // Three of the cases produce the same file name, so a leftover could make a render that
        // wrote nothing look successful.
        fs::remove(folder / name);
        fs::remove(screenFile());
    }
}

TEST_F(MediaProcessorTest, VideoIsCopiedPacketForPacketWithItsStartTime) {
    writeMeeting(3.0);
    // 25 frames at 10 per second, starting half a second after the audio. The same number of
    // packets in source and result shows that none was dropped or added, and the start time shows
    // that the video was not pulled forward to zero.
    writeScreenTrack(screenFile(), {.fps = 10, .frames = 25, .start = 0.5});
    FileInfo source = probe(screenFile());

    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, false, true), AudioQuality::high));
    EXPECT_EQ(name, folder.filename().string() + ".mp4");
    FileInfo info = probe(folder / name);
    ASSERT_EQ(info.streams.size(), 2u);
    ASSERT_TRUE(info.firstAudio() && info.firstVideo());
    EXPECT_TRUE(info.streams[0].audio);  // audio first, as the pairs are ordered
    EXPECT_EQ(info.firstVideo()->codec, "h264");
    EXPECT_EQ(info.firstVideo()->packets, source.firstVideo()->packets);
    EXPECT_EQ(info.firstVideo()->packets, 25);
    EXPECT_NEAR(info.firstVideo()->startTime, 0.5, 0.01);
    EXPECT_EQ(info.firstAudio()->codec, "aac");
    EXPECT_NE(info.majorBrand, "M4A ");
}

TEST_F(MediaProcessorTest, VideoWithoutAudioGivesVideoOnly) {
    // No audio is listed or present, yet this is no error: a usable video track is input enough.
    writeScreenTrack(screenFile(), {.frames = 20});
    std::string name = run(MediaProcessor::buildFinalMedia(recording(false, false, true), AudioQuality::standard));
    FileInfo info = probe(folder / name);
    EXPECT_EQ(info.audioCount(), 0);
    ASSERT_TRUE(info.firstVideo());
    EXPECT_EQ(info.firstVideo()->packets, 20);
}

TEST_F(MediaProcessorTest, VideoRecordingWithoutScreenFileGivesAudioOnlyMp4) {
    writeMeeting(1.0);
    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, false, true), AudioQuality::standard));
    // The extension follows the recording's video flag, not the presence of the screen file, so it
    // is .mp4 even with audio alone.
    EXPECT_EQ(fs::path(name).extension(), ".mp4");
    FileInfo info = probe(folder / name);
    EXPECT_EQ(info.audioCount(), 1);
    EXPECT_FALSE(info.firstVideo());
}

TEST_F(MediaProcessorTest, NoInputLeavesTheEarlierFileAsItWas) {
    struct Case {
        const char* what;
        bool meeting, microphone, video;
    };
    // Flags all false; flags set but the files missing; a zero-length track.
    const Case cases[] = {
        {"no tracks", false, false, false},
        {"listed tracks missing", true, true, false},
        {"video listed but missing", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier file sits exactly where the render would put its result, so a render that
        // opened its destination before checking its input would destroy it.
        const fs::path earlier = folder / (folder.filename().string() + (c.video ? ".mp4" : ".m4a"));
        writeBytes(earlier, "an earlier render");
        try {
            run(MediaProcessor::buildFinalMedia(recording(c.meeting, c.microphone, c.video), AudioQuality::standard));
            ADD_FAILURE() << "expected noInput";
        } catch (const MediaProcessorError& e) {
            EXPECT_EQ(e.kind(), MediaProcessorError::Kind::noInput);
            EXPECT_STREQ(e.what(), "There is no audio in this recording.");
        }
        EXPECT_EQ(readBytes(earlier), "an earlier render");
        fs::remove(earlier);
    }
}

TEST_F(MediaProcessorTest, EmptyTrackCountsAsNoInput) {
    // The track writer removes a file that received nothing; another writer may leave one behind.
    ToneTrack empty;
    writeToneTrackKeepingHoles(microphoneFile(), empty);
    EXPECT_THROW(run(MediaProcessor::buildFinalMedia(recording(false, true, false), AudioQuality::standard)),
                 MediaProcessorError);
}

TEST_F(MediaProcessorTest, MissingTrackIsSkipped) {
    // The recording lists two tracks but only this one exists. The result has to be as long and as
    // loud as if the microphone had been recorded alone.
    writeMicrophone(0.0, 1.5, 1000);
    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, true, false), AudioQuality::standard));
    DecodedAudio audio = decodeAudio(folder / name);
    EXPECT_NEAR(audio.seconds(), 1.5, 0.05);
    EXPECT_NEAR(toneAmplitude(audio.planes[0], 48000, 1000, 24000, 9600), 0.3, 0.03);
}

// What a track file holds when the capture was killed before its first packet
// reached the disk: the track writer's header alone, or a file cut inside its
// movie header.
enum class NothingYet { emptyFile, writerHeaderOnly, cutInsideTheMovieHeader };

// Builds one of the three states at the given path. It returns void because of the ASSERT inside,
// which on failure leaves this function but not the calling test.
void writeNothingYet(const fs::path& file, NothingYet kind, TrackFileType type) {
    switch (kind) {
        case NothingYet::emptyFile: writeBytes(file, ""); return;
        case NothingYet::writerHeaderOnly: {
            // The writer works on a file beside the target, and the bytes are copied while it is
            // still open. Once it is closed, a writer that received nothing removes its file, and
            // there would be nothing left to copy.
            const fs::path live = file.parent_path() / ("live-" + file.filename().string());
            {
                TrackWriter::Settings settings = audioSettings(AudioQuality::standard, 1);
                // The settings have to fit the media type handed to the writer below, so a movie
                // gets video settings in place of the audio ones.
                if (type == TrackFileType::quickTimeMovie) settings = VideoSettings{64, 48, 100000, 10, 4};
                TrackWriter writer(
                    live, type, type == TrackFileType::quickTimeMovie ? TrackMediaType::video : TrackMediaType::audio,
                    settings);
                ASSERT_TRUE(writer.startWriting());
                writer.startSession(MediaTime::zero());
                writeBytes(file, readBytes(live));  // what a kill now would leave
            }
            // remove() reports an absent file by returning false, so this also works when the
            // writer has already deleted it.
            fs::remove(live);
            return;
        }
        case NothingYet::cutInsideTheMovieHeader: {
            ToneTrack t;
            t.segments = {{0.0, 1.0, 1000, {0.3f}}};
            writeToneTrack(file, t);
            // Keeps the file up to the middle of the moov box: with an offset of 32 and a size of
            // 600, 32 + 300 = 332 bytes remain. The box then claims more bytes than the file has.
            for (const Box& b : topLevelBoxes(file))
                if (b.type == "moov") fs::resize_file(file, static_cast<std::uintmax_t>(b.offset + b.size / 2));
            return;
        }
    }
}

TEST_F(MediaProcessorTest, ASourceThatHoldsNothingYetIsLeftOutWhileAnotherIsUsable) {
    struct Case {
        const char* name;
        NothingYet kind;
    } cases[] = {{"empty file", NothingYet::emptyFile},
                 {"header only", NothingYet::writerHeaderOnly},
                 {"cut inside the movie header", NothingYet::cutInsideTheMovieHeader}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round writes the tracks anew, because its last step removes the meeting file.
        writeMeeting(2.0);
        writeNothingYet(microphoneFile(), c.kind, TrackFileType::appleM4A);
        std::string name = run(MediaProcessor::buildFinalMedia(recording(true, true, false), AudioQuality::standard));
        DecodedAudio audio = decodeAudio(folder / name);
        EXPECT_NEAR(audio.seconds(), 2.0, 0.05);
        EXPECT_NEAR(toneAmplitude(audio.planes[0], 48000, 440, 24000, 9600), 0.3, 0.03);

        // A video recording whose screen track never got a frame gives its audio.
        writeNothingYet(screenFile(), c.kind, TrackFileType::quickTimeMovie);
        // Now both the microphone and the screen file hold nothing, and the meeting audio alone
        // has to carry the render.
        name = run(MediaProcessor::buildFinalMedia(recording(true, true, true), AudioQuality::standard));
        FileInfo info = probe(folder / name);
        EXPECT_TRUE(info.firstAudio());
        EXPECT_FALSE(info.firstVideo());

        // Alone it is no recording: the render fails as it did.
        fs::remove(meetingFile());
        // The kind of error is left open here; what counts is that no empty recording is passed
        // off as a result.
        EXPECT_ANY_THROW(run(MediaProcessor::buildFinalMedia(recording(false, true, false), AudioQuality::standard)));
        fs::remove(screenFile());
    }
}

TEST_F(MediaProcessorTest, ASourceThatCannotBeReadStillFailsTheRender) {
    // Unlike the cases of the test above, both of these have something in the track's place that
    // is not a track merely cut off early. Leaving it out silently would hide the loss of a whole
    // track.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"not a media file", [](const fs::path& f) { writeBytes(f, std::string(4096, 'x')); }},
        {"a folder in its place", [](const fs::path& f) { fs::create_directory(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeMeeting(1.0);
        c.make(microphoneFile());
        EXPECT_ANY_THROW(run(MediaProcessor::buildFinalMedia(recording(true, true, false), AudioQuality::standard)));
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Source"}));
        // The second case creates a folder at this path, which fails while the first case's file
        // is still there.
        fs::remove_all(microphoneFile());
    }
}

// A disk or network folder that fails mid-read is no damaged file end: the render
// fails instead of calling a shortened recording ready.
TEST_F(MediaProcessorTest, AnIOErrorWhileReadingFailsTheRender) {
    // Fragments of 2 seconds spread the sound over several parts of the file, so a failure near
    // the end strikes after much of the track has already been read well.
    writeMicrophone(0.0, 9.0, 1000, AudioQuality::standard, 2.0);
    const std::string content = readBytes(microphoneFile());
    // The limits are computed from the real size. For 100000 bytes, reads fail from 90000 in one
    // case and from 50000 in the other; multiplying before dividing keeps the integer result
    // close.
    const auto size = static_cast<std::int64_t>(content.size());
    struct Case {
        const char* name;
        std::int64_t failFrom;
        bool fails;
    } cases[] = {
        {"a disk that reads well", std::numeric_limits<std::int64_t>::max(), false},
        {"failing in the last fragment", size * 9 / 10, true},
        {"failing midway", size / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object lives for one round, so its destructor unmounts the folder before the next
        // round mounts there again.
        auto disk = FailingFileSystem::mount(root / "disk", "microphone.m4a", content, c.failFrom);
        if (!disk) GTEST_SKIP() << "no right to mount a FUSE file system here";
        const fs::path speech = root / "speech.m4a";
        std::string error;
        try {
            run(MediaProcessor::exportSpeechAudio({disk->file()}, speech));
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The text is the system's message for EIO, so finding it shows that the cause reached the
        // caller. The counter shows that the error really came from the failing disk, and no
        // half-written export may remain. The first case proves that the same setup works when no
        // read fails.
        if (c.fails) {
            EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
            EXPECT_GT(disk->failedReads(), 0);
            EXPECT_FALSE(fs::exists(speech));
        } else {
            EXPECT_EQ(error, "");
            EXPECT_NEAR(decodeAudio(speech).seconds(), 9.0, 0.05);
        }
        // The first case leaves a complete export; without this the later checks that no file
        // exists would find it.
        fs::remove(speech);
    }
}

// Tells three groups apart: codes that end a track early but keep what was read, system errors
// that must fail the render, and codes such as AVERROR_PATCHWELCOME that belong to neither group.
TEST(MediaReadErrorTest, OnlyTheEndOfAFileDamagedDataOrACutPacketEndATrackEarly) {
    struct Case {
        int code;
        bool endsEarly;
        bool systemError;
    } cases[] = {
        {AVERROR_EOF, true, false},           {AVERROR_INVALIDDATA, true, false}, {AVERROR(EIO), false, true},
        {AVERROR(ENOMEM), false, true},       {AVERROR(EACCES), false, true},     {AVERROR(ESTALE), false, true},
        {AVERROR_PATCHWELCOME, false, false}, {AVERROR_BUG, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::endsReadingEarly(c.code), c.endsEarly) << media::errorText(c.code);
        EXPECT_EQ(media::isSystemError(c.code), c.systemError) << media::errorText(c.code);
    }
}

TEST_F(MediaProcessorTest, PartialFilesOfKilledRendersAreRemovedBeforeTheNextRender) {
    writeMeeting(1.0);
    const std::string stem = folder.filename().string();
    // Four names that differ in one respect each. stale belongs to this destination and is
    // unlocked, running is locked, otherRender has the extension of a video render, and lookalike
    // lacks the leading dot. Only the first may be deleted.
    const fs::path stale = folder / ("." + stem + "-0a1b2c3d.partial.m4a");
    const fs::path running = folder / ("." + stem + "-99887766.partial.m4a");
    const fs::path otherRender = folder / ("." + stem + "-0a1b2c3d.partial.mp4");
    const fs::path lookalike = folder / (stem + "-0a1b2c3d.partial.m4a");
    for (const fs::path& f : {stale, running, otherRender, lookalike}) writeBytes(f, "partial");
    // A render still writing holds a lock on its file.
    int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file, not to the process, so a second open of the same file
    // meets the lock even within this one process. That lets the test play the part of another
    // render.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::standard));
    ::close(held);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(otherRender));  // another destination's
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_TRUE(fs::exists(folder / name));
}

TEST_F(MediaProcessorTest, TheLibrarysOwnLinesReachTheLogOnlyFromWarningsOn) {
    // SetUp lowered the level to errors, which would keep the library's informative lines away by
    // itself. Raising it again makes the test depend on the program's own filter.
    av_log_set_level(AV_LOG_INFO);  // the library's default
    std::mutex mutex;
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& l) {
        // Log lines may come from another thread than the test's, so the list is guarded here and
        // when it is read below.
        std::lock_guard lock(mutex);
        lines.push_back(l);
    });
    writeMeeting(2.0);
    ::testing::internal::CaptureStderr();
    run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::standard));
    av_log(nullptr, AV_LOG_INFO, "an informative line\n");
    // The library may hand over a line in several calls, and only the line end completes it. Both
    // pieces have to reach the log as one entry.
    av_log(nullptr, AV_LOG_WARNING, "a warning in ");
    av_log(nullptr, AV_LOG_WARNING, "two pieces\n");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // The sink refers to the local mutex and list, so it has to be removed before they go out of
    // scope.
    Log::setSink(nullptr);
    av_log_set_level(AV_LOG_ERROR);
    // Both texts are typical of what the AAC encoder prints about itself at the informative level.
    EXPECT_EQ(stderrText.find("Qavg"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("[aac @"), std::string::npos) << stderrText;
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Murmelode: a warning in two pieces"), lines.end())
        << ::testing::PrintToString(lines);
    for (const auto& l : lines) {
        EXPECT_EQ(l.find("Qavg"), std::string::npos) << l;
        EXPECT_EQ(l.find("informative"), std::string::npos) << l;
    }
}

TEST_F(MediaProcessorTest, FailedRenderKeepsTheEarlierFile) {
    // Uncompressed frames fit a QuickTime file but no MPEG-4 file: the writer cannot start.
    writeMeeting(1.0);
    writeScreenTrack(screenFile(), {.frames = 5, .raw = true});
    const fs::path earlier = folder / (folder.filename().string() + ".mp4");
    // A render that can only fail after it has begun must not have touched its destination by
    // then.
    writeBytes(earlier, "an earlier render");
    try {
        run(MediaProcessor::buildFinalMedia(recording(true, false, true), AudioQuality::standard));
        ADD_FAILURE() << "expected a failure";
    } catch (const MediaProcessorError& e) {
        EXPECT_EQ(e.kind(), MediaProcessorError::Kind::failed);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message begins with the prefix.
        EXPECT_EQ(std::string(e.what()).rfind("Processing failed: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(readBytes(earlier), "an earlier render");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Source", earlier.filename().string()}));
}

TEST_F(MediaProcessorTest, WriteFailureKeepsTheEarlierFile) {
    writeMeeting(3.0);
    const fs::path earlier = folder / (folder.filename().string() + ".m4a");
    writeBytes(earlier, "an earlier render");
    // The file system refuses a file past 20 kB, as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the writer can report.
    auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    small.rlim_cur = 20 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The exception is kept rather than checked on the spot, so that limit and signal handler are
    // restored before any assertion can leave the test. Both hold for the whole process and would
    // disturb later tests.
    std::exception_ptr error;
    try {
        run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::lossless));
    } catch (...) {
        error = std::current_exception();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(error);
    try {
        // An exception of another type passes the handler below, and gtest then reports the test
        // as failed.
        std::rethrow_exception(error);
    } catch (const MediaProcessorError& e) {
        EXPECT_EQ(e.kind(), MediaProcessorError::Kind::failed);
        EXPECT_EQ(std::string(e.what()).rfind("Processing failed: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(readBytes(earlier), "an earlier render");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Source", earlier.filename().string()}));
}

TEST_F(MediaProcessorTest, SecondRenderReplacesTheFirst) {
    writeMeeting(1.0);
    std::string first = run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::standard));
    EXPECT_EQ(probe(folder / first).firstAudio()->codec, "aac");
    std::string second = run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::lossless));
    // The name depends on the folder and on whether there is video, not on the quality, so both
    // renders aim at the same file. The codec then shows which of them is there.
    EXPECT_EQ(first, second);
    EXPECT_EQ(probe(folder / second).firstAudio()->codec, "alac");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Source", second}));
}

TEST_F(MediaProcessorTest, GapInsideATrackStaysSilent) {
    ToneTrack t;
    t.channels = 1;
    t.settings = audioSettings(AudioQuality::standard, 1);
    // Sound from 0 s to 1 s and from 2 s to 3 s. If the gap were closed, the result would last 2 s
    // instead of 3 s.
    t.segments = {{0.0, 1.0, 1000, {0.3f}}, {2.0, 1.0, 1000, {0.3f}}};
    writeToneTrackKeepingHoles(microphoneFile(), t);
    std::string name = run(MediaProcessor::buildFinalMedia(recording(false, true, false), AudioQuality::standard));
    DecodedAudio audio = decodeAudio(folder / name);
    EXPECT_NEAR(audio.seconds(), 3.0, 0.05);
    const auto& left = audio.planes[0];
    EXPECT_NEAR(toneEnd(left, 48000, 1000, 0.15, 0.1), 1.0, 0.05);
    // The search starts at 1.1 s, sample 52800, as it would otherwise find the first tone again.
    // The result counts from there, so 1.1 is added back: an onset 0.9 s into the rest is 2.0 s on
    // the timeline.
    EXPECT_NEAR(toneOnset(std::vector<float>(left.begin() + 48000 * 11 / 10, left.end()), 48000, 1000, 0.15) + 1.1, 2.0,
                0.05);
    // The window covers 1.3 s to 1.7 s, well away from the edges of both tones, where the encoder
    // may smear a little sound.
    EXPECT_LT(toneAmplitude(left, 48000, 1000, 48000 * 13 / 10, 19200), 0.01);
}

TEST_F(MediaProcessorTest, SmallTimingWobblesStayContinuousAndLargeOnesArePlaced) {
    struct Case {
        const char* what;
        double secondStart;  // the first segment covers 0..1 s, the second lasts 1 s
        double added;        // length beyond the 2 s of sound
    };
    // The switch from joining to placing has to lie between 5 ms and 30 ms. A tiny offset is taken
    // as jitter and adds nothing to the length, while a larger one must appear in full.
    const Case cases[] = {
        {"5 ms late: continuous", 1.005, 0.0},
        {"30 ms late: a gap", 1.03, 0.03},
        {"100 ms late: a gap", 1.1, 0.1},
    };
    // Set by the first case, so a continuous one has to stay at the head of the list. Measuring
    // the others against it cancels the few milliseconds of the last encoder frame, which allows
    // the narrow tolerance of 2 ms.
    double base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ToneTrack t;
        t.channels = 1;
        t.settings = audioSettings(AudioQuality::high, 1);
        t.segments = {{0.0, 1.0, 1000, {0.3f}}, {c.secondStart, 1.0, 1000, {0.3f}}};
        writeToneTrackKeepingHoles(microphoneFile(), t);
        const fs::path speech = root / "speech.m4a";
        run(MediaProcessor::exportSpeechAudio({microphoneFile()}, speech));
        const double length = run(MediaProcessor::duration(speech));
        // The source's last encoder frame decodes whole, a few milliseconds past its sound.
        if (c.added == 0) {
            EXPECT_NEAR(length, 2.0, 0.01);
            base = length;
        } else {
            EXPECT_NEAR(length - base, c.added, 0.002);
        }
    }
}

TEST_F(MediaProcessorTest, RangeDeepInsideALongTrackIsFoundBySeeking) {
    for (AudioQuality quality : {AudioQuality::standard, AudioQuality::lossless}) {
        SCOPED_TRACE(rawValue(quality));
        ToneTrack t;
        t.channels = 2;
        t.settings = audioSettings(quality, 2);
        // Short fragments put many places to seek to inside the 40 seconds of sound.
        t.fragmentSeconds = 2;
        // The tone changes at 31 s and the range begins at 30 s, so the change has to be heard 1 s
        // into the export. A seek that landed a fragment too early or too late would move it by
        // about 2 s.
        t.segments = {{0.0, 31.0, 440, {0.3f}}, {31.0, 9.0, 1000, {0.3f}}};
        writeToneTrack(meetingFile(), t);
        const fs::path speech = root / "speech.m4a";
        run(MediaProcessor::exportSpeechAudio({meetingFile()}, speech,
                                              MediaTimeRange{MediaTime(30, 1), MediaTime(2, 1)}));
        EXPECT_NEAR(run(MediaProcessor::duration(speech)), 2.0, 0.01);
        DecodedAudio audio = decodeAudio(speech);
        EXPECT_NEAR(toneOnset(audio.planes[0], 16000, 1000, 0.15), 1.0, 0.05);
        // At 16 kHz the window runs from 0.2 s to 0.5 s, inside the part of the range that still
        // has the first tone.
        EXPECT_NEAR(toneAmplitude(audio.planes[0], 16000, 440, 3200, 4800), 0.3, 0.03);
    }
}

TEST_F(MediaProcessorTest, FileNamesAreNeverTakenForProtocols) {
    // Relative names are made absolute and read as files, whatever they look like.
    writeMicrophone(0.0, 1.0, 1000);
    // The working folder belongs to the whole process, so the old one is kept for restoring.
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    // FFmpeg knows "concat:" and "subst:" as protocol prefixes. Taken that way, this name would
    // ask for a plain microphone.m4a in root, where there is none, so the export can succeed only
    // if the full name is used.
    fs::copy_file(microphoneFile(), root / "concat:microphone.m4a");
    std::exception_ptr error;
    try {
        run(MediaProcessor::exportSpeechAudio({"concat:microphone.m4a"}, "subst:speech.m4a"));
    } catch (...) {
        error = std::current_exception();
    }
    // Restored before the exception goes on, so a failure here does not leave later tests in a
    // folder that TearDown deletes.
    fs::current_path(previous);
    if (error) std::rethrow_exception(error);
    EXPECT_NEAR(run(MediaProcessor::duration(root / "subst:speech.m4a")), 1.0, 0.03);
}

TEST_F(MediaProcessorTest, TruncatedTracksRenderUpToTheirLastGoodPacket) {
    // Short fragments keep the files small; the capture writes one every 10 seconds.
    writeMeeting(9.0, 440, AudioQuality::standard, 3.0);
    writeMicrophone(0.0, 9.0, 1000, AudioQuality::standard, 3.0);
    writeScreenTrack(screenFile(), {.fps = 10, .frames = 90, .fragmentSeconds = 3.0});
    // Counted before the files are cut, to compare with the copy later.
    const std::int64_t screenPackets = probe(screenFile()).firstVideo()->packets;
    for (const fs::path& file : {meetingFile(), microphoneFile(), screenFile()})
        fs::resize_file(file, fs::file_size(file) * 2 / 3);

    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, true, true), AudioQuality::standard));
    FileInfo info = probe(folder / name);
    ASSERT_TRUE(info.firstAudio() && info.firstVideo());
    EXPECT_GT(info.firstVideo()->packets, 0);
    EXPECT_LT(info.firstVideo()->packets, screenPackets);
    DecodedAudio audio = decodeAudio(folder / name);
    // Two thirds of 9 s are about 6 s. The bounds are wide because bytes are not spread evenly
    // over time and the cut may fall within a fragment; at the least, more than the first fragment
    // of 3 s has to survive.
    EXPECT_GT(audio.seconds(), 3.0);
    EXPECT_LT(audio.seconds(), 7.5);
    // The window begins at 2 s, inside the first fragment, which the cut does not reach. Both
    // tones have to be there at full level.
    EXPECT_NEAR(toneAmplitude(audio.planes[0], 48000, 1000, 2 * 48000, 9600), 0.3, 0.03);
    EXPECT_NEAR(toneAmplitude(audio.planes[0], 48000, 440, 2 * 48000, 9600), 0.3, 0.03);
}

TEST_F(MediaProcessorTest, TrackCutAnywhereInItsLastFragmentStillRenders) {
    // 7 s in fragments of 2 s make the last one shorter than the rest. Losing it entirely should
    // still leave nearly 6 s, above the 4.5 s asked for below.
    writeMicrophone(0.0, 7.0, 1000, AudioQuality::standard, 2.0);
    const std::string whole = readBytes(microphoneFile());
    std::vector<Box> boxes = topLevelBoxes(microphoneFile());
    // Searches from the end, since the boxes repeat with each fragment. If there is no such box,
    // the empty one returned fails the size check below.
    auto last = [&](const char* type) {
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
            if (it->type == type) return *it;
        return Box{};
    };
    const Box moof = last("moof");
    const Box mdat = last("mdat");
    ASSERT_GT(moof.size, 0);
    // Makes sure that the two boxes belong together: a fragment's header comes before its media
    // data.
    ASSERT_GT(mdat.offset, moof.offset);
    struct Case {
        const char* where;
        std::int64_t length;
        double atLeast;  // seconds that must survive
    };
    // The cuts move forward through the last fragment. A box header is 8 bytes long, so 5 bytes
    // into it leaves even the box's size and type incomplete. Cut before the media data, the
    // fragment gives nothing; cut within it, the packets that are still whole count, and one byte
    // short costs hardly more than the last packet.
    const Case cases[] = {
        {"inside a box header", moof.offset + 5, 4.5},
        {"inside the fragment header", moof.offset + moof.size / 2, 4.5},
        {"right after the fragment header", mdat.offset, 4.5},
        {"inside the media data", mdat.offset + mdat.size / 2, 5.0},
        {"one byte short", static_cast<std::int64_t>(whole.size()) - 1, 6.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case is cut from the untouched bytes in memory, not from the file that the case
        // before it shortened.
        writeBytes(microphoneFile(), whole.substr(0, static_cast<std::size_t>(c.length)));
        const fs::path speech = root / "speech.m4a";
        run(MediaProcessor::exportSpeechAudio({microphoneFile()}, speech));
        DecodedAudio audio = decodeAudio(speech);
        EXPECT_GT(audio.seconds(), c.atLeast);
        EXPECT_LT(audio.seconds(), 7.1);
        // The window ends at 4.2 s, before the shortest length accepted above, so the sound ahead
        // of the cut has to be intact.
        EXPECT_NEAR(toneAmplitude(audio.planes[0], 16000, 1000, 4 * 16000, 3200), 0.3, 0.03);
    }
}

// --- Speech audio

TEST_F(MediaProcessorTest, SpeechExportOfARangeStartsAtZero) {
    ToneTrack t;
    t.channels = 2;
    t.settings = audioSettings(AudioQuality::standard, 2);
    // The tone changes at 5 s. The range below starts at 2400 / 600 = 4 s and lasts 1200 / 600 = 2
    // s, so the change falls 1 s into an export whose own time starts at zero.
    t.segments = {{0.0, 5.0, 440, {0.3f}}, {5.0, 5.0, 1000, {0.3f}}};
    writeToneTrack(meetingFile(), t);
    const fs::path speech = root / "speech-0.m4a";
    // The OpenAI engine's pieces come at timescale 600.
    run(MediaProcessor::exportSpeechAudio({meetingFile()}, speech, MediaTimeRange{{2400, 600}, {1200, 600}}));

    FileInfo info = probe(speech);
    EXPECT_EQ(info.majorBrand, "M4A ");
    ASSERT_EQ(info.streams.size(), 1u);
    EXPECT_EQ(info.streams[0].codec, "aac");
    EXPECT_EQ(info.streams[0].sampleRate, 16000);
    EXPECT_EQ(info.streams[0].channels, 1);
    // The tolerance is a tenth of the rate, 28800 to 35200.
    EXPECT_NEAR(static_cast<double>(info.streams[0].bitRate), 32000, 3200);
    EXPECT_NEAR(info.streams[0].duration, 2.0, 0.01);
    EXPECT_NEAR(run(MediaProcessor::duration(speech)), 2.0, 0.01);
    DecodedAudio audio = decodeAudio(speech);
    EXPECT_NEAR(audio.startTime, 0.0, 0.001);
    // Decoding yields the encoder's last frame whole (64 ms at 16 kHz).
    EXPECT_GE(audio.seconds(), 2.0);
    // An AAC frame has 1024 samples, and 1024 / 16000 s is 0.064 s, so up to 2.064 s may be
    // decoded although the file states 2 s.
    EXPECT_LT(audio.seconds(), 2.07);
    EXPECT_NEAR(toneOnset(audio.planes[0], 16000, 1000, 0.15), 1.0, 0.05);
    EXPECT_NEAR(toneAmplitude(audio.planes[0], 16000, 440, 1600, 4800), 0.3, 0.03);
}

TEST_F(MediaProcessorTest, SpeechExportMixesToMonoAtUnityGain) {
    struct Case {
        float left, right;
        double mono;
    };
    // (L+R)/2, not libswresample's default, which is 3 dB lower.
    const Case cases[] = {{0.4f, 0.4f, 0.4}, {0.4f, 0.0f, 0.2}, {0.4f, 0.2f, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right));
        ToneTrack t;
        t.channels = 2;
        t.settings = audioSettings(AudioQuality::high, 2);
        // Both channels carry the same tone, so they add up without cancelling and the mono level
        // follows from the two levels alone.
        t.segments = {{0.0, 1.0, 500, {c.left, c.right}}};
        writeToneTrack(meetingFile(), t);
        const fs::path speech = root / "speech.m4a";
        run(MediaProcessor::exportSpeechAudio({meetingFile()}, speech));
        DecodedAudio audio = decodeAudio(speech);
        ASSERT_EQ(audio.planes.size(), 1u);
        // For 0.4 on both sides, a mix 3 dB lower would measure about 0.28, far outside the
        // tolerance around 0.4.
        EXPECT_NEAR(toneAmplitude(audio.planes[0], 16000, 500, 4000, 8000), c.mono, 0.02);
    }
}

TEST_F(MediaProcessorTest, SpeechExportOfTwoTracksAndOfARangePastTheEnd) {
    writeMeeting(6.0, 440);
    // This track runs from 2 s to 6 s. Mixed with the meeting audio, its tone has to keep its
    // onset at 2 s.
    writeMicrophone(2.0, 4.0, 1000);
    const fs::path whole = root / "whole.m4a";
    run(MediaProcessor::exportSpeechAudio({meetingFile(), microphoneFile()}, whole));
    DecodedAudio audio = decodeAudio(whole);
    EXPECT_NEAR(audio.seconds(), 6.0, 0.05);
    EXPECT_NEAR(toneOnset(audio.planes[0], 16000, 1000, 0.15), 2.0, 0.05);

    const fs::path tail = root / "tail.m4a";
    // The range asks for 5 s to 10 s, but the tracks end at 6 s. The export stops there after 1 s
    // instead of filling up with silence.
    run(MediaProcessor::exportSpeechAudio({meetingFile(), microphoneFile()}, tail,
                                          MediaTimeRange{MediaTime(5, 1), MediaTime(5, 1)}));
    EXPECT_NEAR(decodeAudio(tail).seconds(), 1.0, 0.05);

    // A range inside the microphone's leading silence.
    const fs::path early = root / "early.m4a";
    // The range covers 1 s to 3 s and the sound starts at 2 s. The first second has to be written
    // as silence; dropping it would give an export of 1 s with the tone at its start.
    run(MediaProcessor::exportSpeechAudio({microphoneFile()}, early, MediaTimeRange{MediaTime(1, 1), MediaTime(2, 1)}));
    DecodedAudio e = decodeAudio(early);
    EXPECT_NEAR(e.seconds(), 2.0, 0.05);
    EXPECT_NEAR(toneOnset(e.planes[0], 16000, 1000, 0.15), 1.0, 0.05);
}

TEST_F(MediaProcessorTest, RangeOfAVideoRecordingStartsAtAKeyFrame) {
    writeMeeting(6.0);
    writeScreenTrack(screenFile(), {.fps = 10, .frames = 60});
    // What a copy of 1.5 s to 3.5 s can hold: from the first key frame in the range to its end.
    std::vector<PacketTime> expected;
    // Collecting starts at the first key frame at or after 1.5 s, because the frames before it
    // cannot be decoded without earlier ones that are not copied. From there on, every packet
    // before 3.5 s belongs in.
    for (const PacketTime& p : videoPackets(screenFile()))
        if (p.time < 3.5 && (!expected.empty() || (p.key && p.time >= 1.5))) expected.push_back(p);
    ASSERT_FALSE(expected.empty());

    const fs::path out = root / "piece.mp4";
    // MediaTime(3, 2) is 1.5 s. The second value of the range is its length, not its end, so the
    // piece ends at 3.5 s.
    run(MediaProcessor::render({meetingFile()}, screenFile(), out, MediaFileType::mpeg4,
                               audioSettings(AudioQuality::standard, 2),
                               MediaTimeRange{MediaTime(3, 2), MediaTime(2, 1)}));
    FileInfo info = probe(out);
    ASSERT_TRUE(info.firstVideo() && info.firstAudio());
    std::vector<PacketTime> copied = videoPackets(out);
    ASSERT_EQ(copied.size(), expected.size());
    EXPECT_TRUE(copied.front().key);
    // Times are moved by the start of the range, not by that of the first copied frame: a key
    // frame at 2.0 s appears at 0.5 s. Moving it to zero would put the picture ahead of the sound.
    for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_NEAR(copied[i].time, expected[i].time - 1.5, 0.002);
    // The audio fills the whole range even where the video starts later.
    EXPECT_NEAR(info.firstAudio()->duration, 2.0, 0.01);
}

// --- Duration

TEST_F(MediaProcessorTest, DurationOfFiles) {
    // Whatever cannot be opened as media has a duration of exactly zero and raises no error, as
    // run() would throw it here. That holds for an absent file, for bytes that are no media and
    // for a folder.
    EXPECT_EQ(run(MediaProcessor::duration(root / "missing.m4a")), 0.0);
    writeBytes(root / "garbage.m4a", std::string(4096, 'x'));
    EXPECT_EQ(run(MediaProcessor::duration(root / "garbage.m4a")), 0.0);
    EXPECT_EQ(run(MediaProcessor::duration(folder)), 0.0);

    writeMeeting(2.5);
    std::string name = run(MediaProcessor::buildFinalMedia(recording(true, false, false), AudioQuality::standard));
    EXPECT_NEAR(run(MediaProcessor::duration(folder / name)), 2.5, 0.03);
}

}  // namespace
}  // namespace murmelode
