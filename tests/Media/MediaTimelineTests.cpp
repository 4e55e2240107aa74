// Where a render puts the audio on its timeline, and what happens at the joins
// when the timeline is encoded in pieces side by side.

#include "Core/Log.h"
#include "Media/MediaTestFiles.h"
#include "Recording/MediaChunkedEncoder.h"
#include "Recording/MediaProcessor.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using namespace murmelode::testing;

constexpr AudioSettings kLossless48{AudioSettings::Format::appleLossless, 48000, 2, std::nullopt, 24};
constexpr AudioSettings kLossless16{AudioSettings::Format::appleLossless, 16000, 1, std::nullopt, 24};

class MediaTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        root = fs::temp_directory_path() / ("media-timeline-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path meetingFile() const { return root / "meeting-audio.m4a"; }
    fs::path microphoneFile() const { return root / "microphone.m4a"; }

    // Meeting audio that changes tone every 2 s (so that changes fall close to
    // the joins of 4 s pieces), over a little noise; a microphone that
    // starts 333 samples past a second, so its frames lie off the meeting's grid.
    // Lossless tracks decode to the same samples wherever reading starts; AAC
    // ones do not quite, as the decoder draws the noise it substitutes for noisy
    // bands from a generator that runs from where decoding began.
    void writeTracks(double seconds, AudioQuality quality = AudioQuality::lossless, float noise = 0.05f) const {
        ToneTrack meeting;
        meeting.channels = 2;
        meeting.settings = audioSettings(quality, 2);
        meeting.fragmentSeconds = 4;
        for (double t = 0; t < seconds; t += 2)
            meeting.segments.push_back(
                {t, std::min(2.0, seconds - t), std::fmod(t, 4.0) < 2 ? 440.0 : 620.0, {0.25f, 0.2f}, noise});
        writeToneTrack(meetingFile(), meeting);
        ToneTrack microphone;
        microphone.channels = 1;
        microphone.settings = audioSettings(quality, 1);
        microphone.fragmentSeconds = 4;
        microphone.segments = {{1.0 + 333.0 / 48000, seconds - 1.5, 1000, {0.2f}, noise}};
        writeToneTrack(microphoneFile(), microphone);
    }

    DecodedAudio renderAndDecode(const std::string& name, const AudioSettings& settings,
                                 const std::optional<MediaTimeRange>& range,
                                 MediaProcessor::ChunkedEncoding chunking) const {
        const fs::path out = root / name;
        MediaProcessor::renderBlocking({meetingFile(), microphoneFile()}, std::nullopt, out, MediaFileType::appleM4A,
                                       settings, range, chunking);
        return decodeAudio(out);
    }

    fs::path root;
};

// One piece, one thread: the render as a single pass makes it.
const MediaProcessor::ChunkedEncoding kWhole{1, 0};

std::size_t mismatches(const DecodedAudio& part, const DecodedAudio& whole, std::size_t offset, std::size_t count) {
    std::size_t differing = 0;
    for (std::size_t c = 0; c < whole.planes.size(); ++c)
        for (std::size_t i = 0; i < count; ++i)
            if (part.planes[c][i] != whole.planes[c][offset + i]) ++differing;
    return differing;
}

TEST_F(MediaTimelineTest, RangeRenderIsTheFullRenderAtItsOffset) {
    writeTracks(12.0);
    const DecodedAudio whole = renderAndDecode("whole.m4a", kLossless48, std::nullopt, kWhole);
    ASSERT_EQ(whole.planes.size(), 2u);
    // Starts a little way into a source frame (the meeting's frames lie on
    // multiples of 4096 samples, the microphone's 333 samples later), on a frame
    // edge, before the microphone begins, and near the start, where no seek is needed.
    const std::int64_t starts[] = {82 * 4096 + 128, 58 * 4096 + 640, 40 * 4096 + 896,
                                   50 * 4096,       10 * 4096 + 300, 3 * 4096 + 64};
    const std::int64_t length = 2 * 48000;
    for (std::int64_t start : starts) {
        SCOPED_TRACE("range from sample " + std::to_string(start) + " (" + std::to_string(start % 4096) +
                     " into a meeting frame)");
        const DecodedAudio part = renderAndDecode(
            "part.m4a", kLossless48, MediaTimeRange{MediaTime(start, 48000), MediaTime(length, 48000)}, kWhole);
        ASSERT_EQ(part.frames(), static_cast<std::size_t>(length));
        ASSERT_GE(whole.frames(), static_cast<std::size_t>(start + length));
        EXPECT_EQ(mismatches(part, whole, static_cast<std::size_t>(start), static_cast<std::size_t>(length)), 0u);
    }
}

// Error energy of `coded` against `reference` over [from, from + count), in dB
// below the reference's energy there, and the largest single error.
struct CodingError {
    double decibels = 0;
    double peak = 0;
};
CodingError codingError(const DecodedAudio& coded, const DecodedAudio& reference, std::size_t from, std::size_t count) {
    double error = 0;
    double signal = 0;
    CodingError result;
    for (std::size_t c = 0; c < reference.planes.size(); ++c) {
        for (std::size_t i = from; i < from + count; ++i) {
            const double d = static_cast<double>(coded.planes[c][i]) - reference.planes[c][i];
            error += d * d;
            signal += static_cast<double>(reference.planes[c][i]) * reference.planes[c][i];
            result.peak = std::max(result.peak, std::abs(d));
        }
    }
    result.decibels = 10 * std::log10(error / signal);
    return result;
}

TEST_F(MediaTimelineTest, ChunkedRenderMatchesASinglePassWithinTheEncodersOwnError) {
    // The encoder codes noise as noise of its own making, which no waveform
    // comparison can follow: keep it faint.
    writeTracks(30.0, AudioQuality::lossless, 0.002f);
    struct Case {
        const char* what;
        AudioSettings lossy;
        AudioSettings lossless;
        std::optional<MediaTimeRange> range;
    };
    const Case cases[] = {
        {"final render", audioSettings(AudioQuality::high, 2), kLossless48, std::nullopt},
        {"speech export", MediaProcessor::speechAudioSettings, kLossless16, std::nullopt},
        {"speech export of a range", MediaProcessor::speechAudioSettings, kLossless16,
         MediaTimeRange{MediaTime(3 * 16000 + 77, 16000), MediaTime(21 * 16000 + 5, 16000)}},
    };
    const MediaProcessor::ChunkedEncoding pieces{3, 4.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int rate = c.lossy.sampleRate;
        const DecodedAudio mix = renderAndDecode("mix.m4a", c.lossless, c.range, kWhole);
        const DecodedAudio single = renderAndDecode("single.m4a", c.lossy, c.range, kWhole);
        const DecodedAudio chunked = renderAndDecode("chunked.m4a", c.lossy, c.range, pieces);
        ASSERT_EQ(chunked.planes.size(), single.planes.size());
        EXPECT_EQ(chunked.frames(), single.frames());
        EXPECT_NEAR(MediaProcessor::durationBlocking(root / "chunked.m4a"),
                    MediaProcessor::durationBlocking(root / "single.m4a"), 1e-6);
        ASSERT_GE(single.frames(), mix.frames());

        // Lossless pieces join without a trace.
        const DecodedAudio chunkedMix = renderAndDecode("chunked-mix.m4a", c.lossless, c.range, pieces);
        ASSERT_EQ(chunkedMix.frames(), mix.frames());
        EXPECT_EQ(mismatches(chunkedMix, mix, 0, mix.frames()), 0u);

        // Around every join the pieces' error is the encoder's own: no more than a
        // single pass makes there, or than the pieces make away from their joins.
        // (At low bit rates a long-running encoder's error wanders by several dB.)
        const std::size_t chunk = (4 * rate + 1023) / 1024 * 1024;
        const auto window = static_cast<std::size_t>(rate / 4);
        int joins = 0;
        for (std::size_t join = chunk; join + chunk / 2 + window < mix.frames(); join += chunk, ++joins) {
            SCOPED_TRACE("join at " + std::to_string(static_cast<double>(join) / rate) + " s");
            const CodingError inSingle = codingError(single, mix, join - window, 2 * window);
            const CodingError before = codingError(chunked, mix, join - chunk / 2 - window, 2 * window);
            const CodingError after = codingError(chunked, mix, join + chunk / 2 - window, 2 * window);
            const CodingError atJoin = codingError(chunked, mix, join - window, 2 * window);
            const double own = std::max({inSingle.decibels, before.decibels, after.decibels});
            const double ownPeak = std::max({inSingle.peak, before.peak, after.peak});
            EXPECT_LT(atJoin.decibels, own + 1.0);
            EXPECT_LT(atJoin.peak, 1.5 * ownPeak);  // no click
        }
        EXPECT_GE(joins, 4);
        const CodingError all = codingError(chunked, mix, 0, mix.frames());
        EXPECT_LT(all.decibels, codingError(single, mix, 0, mix.frames()).decibels + 1.5);
    }
}

TEST_F(MediaTimelineTest, ChunkedRenderOfTruncatedTracksEndsWhereTheSinglePassDoes) {
    // The containers state more than the cut files hold.
    writeTracks(30.0);
    for (const fs::path& file : {meetingFile(), microphoneFile()}) fs::resize_file(file, fs::file_size(file) * 3 / 5);
    const DecodedAudio mix = renderAndDecode("mix.m4a", kLossless48, std::nullopt, kWhole);
    const DecodedAudio chunkedMix = renderAndDecode("chunked-mix.m4a", kLossless48, std::nullopt, {4, 4.0});
    EXPECT_GT(mix.seconds(), 12.0);
    EXPECT_LT(mix.seconds(), 25.0);
    ASSERT_EQ(chunkedMix.frames(), mix.frames());
    EXPECT_EQ(mismatches(chunkedMix, mix, 0, mix.frames()), 0u);
    const DecodedAudio single =
        renderAndDecode("single.m4a", audioSettings(AudioQuality::high, 2), std::nullopt, kWhole);
    const DecodedAudio chunked =
        renderAndDecode("chunked.m4a", audioSettings(AudioQuality::high, 2), std::nullopt, {4, 4.0});
    EXPECT_EQ(chunked.frames(), single.frames());
}

TEST_F(MediaTimelineTest, ChunkedRenderWithVideoKeepsEveryPicture) {
    writeTracks(20.0);
    const fs::path screen = root / "screen.mov";
    writeScreenTrack(screen, {.fps = 10, .frames = 190, .start = 0.5});
    const fs::path out = root / "meeting.mp4";
    MediaProcessor::renderBlocking({meetingFile(), microphoneFile()}, screen, out, MediaFileType::mpeg4,
                                   audioSettings(AudioQuality::high, 2), std::nullopt, {3, 4.0});
    FileInfo info = probe(out);
    ASSERT_TRUE(info.firstAudio() && info.firstVideo());
    EXPECT_EQ(info.firstVideo()->packets, 190);
    EXPECT_NEAR(info.firstVideo()->startTime, 0.5, 0.01);
    EXPECT_NEAR(info.firstAudio()->duration, 20.0, 0.03);
}

TEST_F(MediaTimelineTest, FailedChunkedRenderLeavesTheEarlierFileAsItWas) {
    writeTracks(30.0);
    const fs::path destination = root / "final.m4a";
    writeBytes(destination, "an earlier render");
    // 256 kbit/s fills 300 kB in about nine seconds: the third piece cannot be written.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 300 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<MediaProcessorError> error;
    try {
        MediaProcessor::renderBlocking({meetingFile(), microphoneFile()}, std::nullopt, destination,
                                       MediaFileType::appleM4A, audioSettings(AudioQuality::high, 2), std::nullopt,
                                       {3, 4.0});
    } catch (const MediaProcessorError& e) {
        error = e;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousSignal);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MediaProcessorError::Kind::failed);
    EXPECT_EQ(std::string(error->what()).rfind("Processing failed: ", 0), 0u) << error->what();
    EXPECT_EQ(readBytes(destination), "an earlier render");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"final.m4a", "meeting-audio.m4a", "microphone.m4a"}));
}

// --- The piece encoder on its own, over a mix of our making

TEST_F(MediaTimelineTest, PiecesAreWholeRoundsOfBoundedSize) {
    struct Case {
        const char* what;
        AudioSettings settings;
        double seconds;
        unsigned workers;
        std::int64_t pieces;  // 0: one piece, encoded as a single pass
        std::int64_t preroll;
    };
    const Case cases[] = {
        {"short final render", audioSettings(AudioQuality::high, 2), 30, 15, 0, 47 * 1024},
        {"one core", audioSettings(AudioQuality::high, 2), 3600, 1, 0, 47 * 1024},
        {"hour of final render", audioSettings(AudioQuality::high, 2), 3600, 15, 60, 47 * 1024},
        {"hour of speech", MediaProcessor::speechAudioSettings, 3600, 15, 15, 16 * 1024},
        {"twenty minutes of speech on 8 cores", MediaProcessor::speechAudioSettings, 1200, 8, 8, 16 * 1024},
        {"hour of lossless", audioSettings(AudioQuality::lossless, 2), 3600, 15, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        media::MediaWriter writer(root / "plan.m4a", media::Container::appleM4A);
        writer.addAudio(c.settings);
        const AVCodecContext* encoder = writer.audioEncoder();
        const auto length = static_cast<std::int64_t>(c.seconds * c.settings.sampleRate);
        const media::ChunkPlan plan = media::planChunks(encoder, length, c.workers, 0);
        if (c.pieces == 0) {
            EXPECT_EQ(plan.chunkSamples, 0);
            continue;
        }
        ASSERT_GT(plan.chunkSamples, 0);
        EXPECT_EQ(plan.chunkSamples % encoder->frame_size, 0);
        EXPECT_EQ((length + plan.chunkSamples - 1) / plan.chunkSamples, c.pieces);
        EXPECT_EQ(plan.prerollSamples, c.preroll);
        EXPECT_EQ(plan.workers, c.workers);
    }
}

// A 500 Hz tone at 16 kHz, `length` samples long from the timeline's start.
class ToneMix : public media::MixSource {
public:
    ToneMix(std::int64_t from, std::int64_t length) : position_(from), length_(length) {}
    int addInto(float* const* mix, int count) override {
        int n = static_cast<int>(std::clamp<std::int64_t>(length_ - position_, 0, count));
        for (int i = 0; i < n; ++i)
            mix[0][i] += static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 500 * (position_ + i) / 16000.0));
        position_ += n;
        return n;
    }

private:
    std::int64_t position_;
    std::int64_t length_;
};

TEST_F(MediaTimelineTest, PieceFailuresCountOnlyBeforeTheTimelineEnds) {
    constexpr std::int64_t kLength = 10 * 16000 + 300;
    struct Case {
        const char* what;
        std::int64_t failFrom;  // a mix that begins here or later cannot be read; -1: none
        bool readFails;
        std::int64_t written;  // samples the decoded file holds; 0: no file
    };
    const Case cases[] = {
        {"no failure", -1, false, kLength},
        {"the third piece on fail", 60000, true, 0},
        {"only pieces past the end fail", kLength, false, kLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = root / "tone.m4a";
        std::optional<media::ChunkedOutcome> outcome;
        {
            media::MediaWriter writer(out, media::Container::appleM4A);
            const int stream = writer.addAudio(MediaProcessor::speechAudioSettings);
            writer.start();
            media::ChunkPlan plan = media::planChunks(writer.audioEncoder(), 0, 4, 3.0);
            ASSERT_EQ(plan.chunkSamples, 47 * 1024);
            ASSERT_EQ(plan.prerollSamples, 16 * 1024);
            plan.workers = 4;  // pieces past the end are started too
            auto mixes = [&](std::int64_t from) -> std::unique_ptr<media::MixSource> {
                if (c.failFrom >= 0 && from >= c.failFrom)
                    throw media::MediaError("Could not read “tone”", AVERROR_INVALIDDATA);
                return std::make_unique<ToneMix>(from, kLength);
            };
            outcome = media::encodeInChunks(mixes, writer, stream, -1, plan);
            writer.endStream(stream);
            if (!outcome->readFailed && !outcome->writeFailed) writer.finish();
        }
        EXPECT_EQ(outcome->readFailed, c.readFails);
        EXPECT_FALSE(outcome->writeFailed);
        if (c.readFails) EXPECT_EQ(outcome->detail.rfind("Could not read “tone”", 0), 0u) << outcome->detail;
        if (c.written > 0) {
            DecodedAudio audio = decodeAudio(out);
            EXPECT_GE(audio.frames(), static_cast<std::size_t>(c.written));
            EXPECT_LT(audio.frames(), static_cast<std::size_t>(c.written + 1024));
            EXPECT_NEAR(MediaProcessor::durationBlocking(out), static_cast<double>(c.written) / 16000, 1e-3);
            EXPECT_NEAR(toneAmplitude(audio.planes[0], 16000, 500, 7 * 16000, 3200), 0.3, 0.02);
        }
        fs::remove(out);
    }
}

TEST_F(MediaTimelineTest, ARenderMakesDoWithTheThreadsTheSystemGives) {
    // A video recording, rendered once with every thread it asks for; then with
    // thread creation failing after N threads, as on a machine out of threads.
    // Every piece is encoded the same on whichever thread, so the files match.
    writeTracks(30.0);
    writeScreenTrack(root / "screen.mov", {.width = 320, .height = 180, .fps = 10, .frames = 280, .start = 0.5});
    const AudioSettings settings = audioSettings(AudioQuality::high, 2);
    auto render = [&](const std::string& name, MediaProcessor::ChunkedEncoding chunking) {
        const fs::path out = root / name;
        MediaProcessor::renderBlocking({meetingFile(), microphoneFile()}, root / "screen.mov", out,
                                       MediaFileType::mpeg4, settings, std::nullopt, chunking);
        return out;
    };
    struct Case {
        const char* what;
        MediaProcessor::ChunkedEncoding chunking;
        int threadsWanted;  // video, then the mixer or the piece workers
    };
    const Case cases[] = {{"one pass", {1, 0}, 2}, {"in pieces", {4, 4.0}, 5}};
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    for (const Case& c : cases) {
        const fs::path reference = render("reference.mp4", c.chunking);
        const DecodedAudio wanted = decodeAudio(reference);
        const auto wantedPictures = videoPackets(reference);
        for (int allowed = 0; allowed < c.threadsWanted; ++allowed) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << allowed << " threads");
            lines.clear();
            auto started = std::make_shared<std::atomic<int>>(0);
            MediaProcessor::ChunkedEncoding limited = c.chunking;
            limited.startThread = [started, allowed](std::function<void()> run) {
                if (started->fetch_add(1) >= allowed) throw std::system_error(EAGAIN, std::generic_category());
                return std::thread(std::move(run));
            };
            fs::path out;
            try {
                out = render("limited.mp4", limited);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the render failed: " << e.what();
                continue;
            }
            const DecodedAudio got = decodeAudio(out);
            ASSERT_EQ(got.frames(), wanted.frames());
            EXPECT_EQ(mismatches(got, wanted, 0, wanted.frames()), 0u);
            const auto pictures = videoPackets(out);
            ASSERT_EQ(pictures.size(), wantedPictures.size());
            for (std::size_t i = 0; i < pictures.size(); ++i)
                EXPECT_NEAR(pictures[i].time, wantedPictures[i].time, 1e-9);
            bool logged = false;
            for (const auto& line : lines)
                logged = logged || line.find("Resource temporarily unavailable") != std::string::npos;
            EXPECT_TRUE(logged) << "the log tells why the render ran on fewer threads";
        }
    }
    Log::setSink(nullptr);
}

}  // namespace
}  // namespace murmelode
