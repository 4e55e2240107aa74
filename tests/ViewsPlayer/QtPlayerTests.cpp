// The player model over Qt Multimedia, with files our own track writer and
// renderer made, on the test X server and sound server.

#include "Core/Recording.h"
#include "Media/MediaTestFiles.h"
#include "Recording/MediaProcessor.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/Library/VideoSurface.h"
#include "support/QtTestApp.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using namespace murmelode::testing;

// Runs the event loop until `condition` holds or `seconds` of real time went by.
using test::waitFor;

// Turns the event loop for the whole span with no early exit, unlike waitFor. Tests use it to give
// a late report the chance to arrive and spoil a value that should hold.
void pump(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What the sound server holds of this process's playback stream, in seconds
// ("Buffer Latency" of its sink input); none while it has no stream.
std::optional<double> serverBufferSeconds() {
    FILE* pipe = ::popen("pactl list sink-inputs 2>/dev/null", "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    ::pclose(pipe);
    // Each sink input lists its buffer latency before its properties.
    std::optional<double> buffered;
    std::optional<double> ours;
    std::istringstream lines(out);
    const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Sink Input #", 0) == 0) buffered.reset();
        if (auto at = line.find("Buffer Latency: "); at != std::string::npos)
            buffered = std::stod(line.substr(at + 16)) / 1e6;
        if (line.find(pid) != std::string::npos && buffered) ours = std::max(ours.value_or(0), *buffered);
    }
    return ours;
}

// name goes into the failure traces; seconds is the expected length, compared with the reported
// one to within 0.1 s.
struct MediaCase {
    const char* name;
    fs::path file;
    double seconds;
};

// The three kinds of file the player meets, made once for the whole suite.
class QtPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_ERROR);
        // The player's stream as the program makes it: no latency asked of the server.
        ::unsetenv("PULSE_LATENCY_MSEC");
        root = new fs::path(fs::temp_directory_path() / ("views-player-tests-" + std::to_string(::getpid())));
        fs::remove_all(*root);
        const fs::path tracks = *root / "Tracks";
        fs::create_directories(tracks);

        // A source track as the capture's track writer leaves it.
        ToneTrack tone;
        tone.channels = 2;
        tone.settings = audioSettings(AudioQuality::standard, 2);
        tone.segments = {{0.0, 4.0, 440, {0.3f}}};
        writeToneTrack(tracks / "meeting-audio.m4a", tone);

        // The final render of an audio recording: the meeting and a later microphone track.
        Recording audio = recordingIn(*root / "Audio Meeting", false);
        writeToneTrack(audio.folder / "Source" / "meeting-audio.m4a", tone);
        ToneTrack mic;
        mic.segments = {{1.0, 4.0, 1000, {0.3f}}};
        writeToneTrack(audio.folder / "Source" / "microphone.m4a", mic);
        renderFinal(audio);

        // A video recording: meeting audio and a screen track.
        Recording video = recordingIn(*root / "Video Meeting", true);
        writeToneTrack(video.folder / "Source" / "meeting-audio.m4a", tone);
        writeScreenTrack(video.folder / "Source" / "screen.mov",
                         {.width = 320, .height = 180, .fps = 10, .frames = 40, .start = 0});
        renderFinal(video);

        cases = new std::vector<MediaCase>{
            {"track", tracks / "meeting-audio.m4a", 4.0},
            {"render", MediaProcessor::finalMediaPlan(audio, AudioQuality::standard).destination, 5.0},
            {"video", MediaProcessor::finalMediaPlan(video, AudioQuality::standard).destination, 4.0},
        };
    }
    static void TearDownTestSuite() {
        if (root) fs::remove_all(*root);
        delete root;
        delete cases;
        root = nullptr;
        cases = nullptr;
    }

    // A failed ASSERT here keeps the test body from running. The application object is made first
    // because the widgets and players of the tests need one.
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        test::qtTestApp("xcb");
        // Setup installs the GStreamer plugins; missing ones are a broken machine.
        ASSERT_TRUE(QtMediaPlayer::backendAvailable()) << "GStreamer's playbin is missing";
    }

    // Gives a meeting track plus either a microphone or a video, not both. The tracks themselves
    // must be written into Source before renderFinal is called.
    static Recording recordingIn(const fs::path& folder, bool video) {
        fs::create_directories(folder / "Source");
        Recording r;
        r.folder = folder;
        r.hasMeetingTrack = true;
        r.hasMicrophoneTrack = !video;
        r.hasVideo = video;
        return r;
    }
    // Nothing waits after this call, so the suite counts on the file being complete when
    // renderBlocking returns.
    static void renderFinal(const Recording& r) {
        auto plan = MediaProcessor::finalMediaPlan(r, AudioQuality::standard);
        MediaProcessor::renderBlocking(plan.audioSources, plan.videoSource, plan.destination, plan.fileType,
                                       plan.audioSettings, std::nullopt);
    }

    // The raw pointer is taken before the player moves into the model. It is borrowed: the model
    // owns the player, so the pointer must not be used after the model is gone.
    static std::unique_ptr<PlayerModel> makeModel(QtMediaPlayer** backend = nullptr) {
        auto player = std::make_unique<QtMediaPlayer>();
        if (backend) *backend = player.get();
        return std::make_unique<PlayerModel>(std::move(player));
    }

    static fs::path* root;
    static std::vector<MediaCase>* cases;
};

fs::path* QtPlayerTest::root = nullptr;
std::vector<MediaCase>* QtPlayerTest::cases = nullptr;

TEST_F(QtPlayerTest, EachFileReportsItsLengthAndPlays) {
    for (const MediaCase& c : *cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(c.file));
        auto model = makeModel();
        model->load(c.file);
        ASSERT_TRUE(waitFor([&] { return model->duration() > 0; }));
        EXPECT_NEAR(model->duration(), c.seconds, 0.1);

        // Starting must show in isPlaying at once, while the pause further down is given time to
        // arrive through the event loop.
        model->toggle();
        EXPECT_TRUE(model->isPlaying());
        ASSERT_TRUE(waitFor([&] { return model->currentTime() >= 0.5; }));
        EXPECT_TRUE(model->isPlaying());
        model->toggle();
        EXPECT_TRUE(waitFor([&] { return !model->isPlaying(); }));
        EXPECT_EQ(model->player().rate(), 0);
    }
}

TEST_F(QtPlayerTest, ASeekBeforeTheFirstPlayLandsWhereItWasAskedFor) {
    struct Seek {
        double to;
        bool play;
    };
    for (const MediaCase& c : *cases) {
        for (const Seek s : {Seek{2.0, false}, Seek{1.5, true}}) {
            SCOPED_TRACE(::testing::Message() << c.name << " to " << s.to << (s.play ? " playing" : ""));
            QtMediaPlayer* backend = nullptr;
            auto model = makeModel(&backend);
            std::vector<std::pair<double, bool>> ticks;
            auto watch =
                model->currentTime.observe([&] { ticks.emplace_back(model->currentTime(), model->isPlaying()); });
            model->load(c.file);
            model->seek(s.to, s.play);  // the player cannot seek yet
            ASSERT_TRUE(waitFor([&] { return model->duration() > 0; }));
            if (!s.play) {
                pump(300);
                EXPECT_EQ(model->currentTime(), s.to);  // never snapped back to the start
                model->toggle();
            }
            // The backend's own position, read as soon as playback moves it.
            double moved = 0;
            ASSERT_TRUE(waitFor([&] { return model->isPlaying() && (moved = backend->currentTime()) > s.to; }));
            EXPECT_NEAR(moved, s.to, 0.3);
            for (auto [time, playing] : ticks) EXPECT_GT(time, s.to - 0.3) << "a report went back to " << time;
            model->toggle();
        }
    }
}

TEST_F(QtPlayerTest, TheEndOfTheFileIsAPauseAtTheEndAndToggleRestarts) {
    const MediaCase& c = (*cases)[0];
    auto model = makeModel();
    model->load(c.file);
    ASSERT_TRUE(waitFor([&] { return model->duration() > 0; }));
    const double length = model->duration();
    std::vector<double> times;
    auto watch = model->currentTime.observe([&] { times.push_back(model->currentTime()); });
    // With a length of about 4.0 s this plays from 3.4 s. Had the seek left the model paused, the
    // wait below would end at once and the comparison with length would fail.
    model->seek(length - 0.6, true);
    ASSERT_TRUE(waitFor([&] { return !model->isPlaying(); }, 20));
    EXPECT_DOUBLE_EQ(model->currentTime(), length);  // not 0, not past the end
    for (double t : times) EXPECT_LE(t, length);

    model->toggle();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(model->currentTime(), 0);
    ASSERT_TRUE(waitFor([&] { return model->currentTime() >= 0.5; }));
    // Tells a restart from playing on near the end: the time must still be below about 3.0 s.
    EXPECT_LT(model->currentTime(), length - 1);
    model->toggle();
}

TEST_F(QtPlayerTest, AFileThatCannotBeReadKeepsTheLengthAtZero) {
    const fs::path broken = *root / "Broken.m4a";
    writeBytes(broken, "not a media file");
    QtMediaPlayer* backend = nullptr;
    auto model = makeModel(&backend);
    bool answered = false;
    model->load(broken);
    // The backend is asked directly because the model's length is 0 both before and after a failed
    // read and so cannot tell that an answer came.
    backend->loadDuration([&](std::optional<double> seconds) {
        answered = true;
        EXPECT_FALSE(seconds);
    });
    EXPECT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(model->duration(), 0);
    model->toggle();
    // With no known length the skip has nowhere to go, so the time must stay at 0 and not become
    // 15.
    model->skip(15);
    EXPECT_EQ(model->currentTime(), 0);
    pump(200);
    EXPECT_EQ(model->duration(), 0);
}

// Play on a file that cannot be played shows Play again by itself: the first
// report after the backend gives up says rate 0.
TEST_F(QtPlayerTest, PlayOnAFileThatCannotBePlayedFallsBackToPaused) {
    const fs::path folder = *root / "Unplayable";
    fs::create_directories(folder);
    writeBytes(folder / "Empty.m4a", "");
    writeBytes(folder / "Text.m4a", "Meeting notes, not a recording.\n");
    struct Case {
        const char* name;
        fs::path file;
        bool waitForLength;  // press Play once the length load has failed, or at once
    };
    const Case cases[] = {
        {"empty", folder / "Empty.m4a", true},
        {"text", folder / "Text.m4a", true},
        {"text, at once", folder / "Text.m4a", false},
        {"folder gone", *root / "Deleted Meeting" / "Deleted Meeting.m4a", true},
    };
    for (const Case& c : cases) {
        for (const bool viaSeek : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (viaSeek ? ", seek and play" : ", toggle"));
            QtMediaPlayer* backend = nullptr;
            auto model = makeModel(&backend);
            bool answered = false;
            model->load(c.file);
            backend->loadDuration([&](std::optional<double>) { answered = true; });
            if (c.waitForLength) ASSERT_TRUE(waitFor([&] { return answered; }));
            if (viaSeek) {
                model->seek(0, true);
                EXPECT_TRUE(model->isPlaying());  // at once, before any report
            } else {
                model->toggle();
            }
            if (!waitFor([&] { return answered && !model->isPlaying(); }, 10)) {
                ADD_FAILURE() << "still showing Pause 10 s after Play";
                continue;
            }
            EXPECT_EQ(backend->rate(), 0);
            pump(500);  // and it stays so
            EXPECT_FALSE(model->isPlaying());
            EXPECT_EQ(model->currentTime(), 0);
            EXPECT_EQ(model->duration(), 0);
        }
    }
}

// Choosing another recording drops the shown one's player on the main thread:
// that must not wait on the backend. A player whose file could not be opened
// never settles in PAUSED, and stopping it before the teardown waited out the
// backend's fixed 1 s time-out each time; a teardown takes milliseconds.
TEST_F(QtPlayerTest, DroppingAPlayerDoesNotWaitOnTheBackend) {
    const fs::path text = *root / "Dropped" / "Text.m4a";
    fs::create_directories(text.parent_path());
    writeBytes(text, "Meeting notes, not a recording.\n");
    struct Case {
        const char* name;
        fs::path file;
        bool play;  // played for a moment before the detail view's pause
    };
    const Case drops[] = {
        {"unreadable, paused", text, false},
        {"unreadable, played", text, true},
        {"audio, paused", (*cases)[0].file, false},
        {"video, played", (*cases)[2].file, true},
    };
    for (const Case& c : drops) {
        SCOPED_TRACE(c.name);
        QtMediaPlayer* backend = nullptr;
        auto model = makeModel(&backend);
        bool answered = false;
        model->load(c.file);
        backend->loadDuration([&](std::optional<double>) { answered = true; });
        ASSERT_TRUE(waitFor([&] { return answered; }));
        if (c.play) {
            model->toggle();
            pump(300);
        }
        // What the detail view does as it goes away.
        model->player().pause();
        model->isPlaying.set(false);
        pump(100);
        QElapsedTimer clock;
        clock.start();
        model.reset();
        EXPECT_LT(clock.elapsed(), 900) << "the teardown waited for the backend";
    }
}

// After Play on a file without video the position follows the sound at once,
// however long the file sat loaded, and the sound server holds little of it.
TEST_F(QtPlayerTest, AnAudioFilesPositionMovesRightAfterPlay) {
    for (const MediaCase& c : *cases) {
        if (c.name == std::string("video")) continue;
        SCOPED_TRACE(c.name);
        QtMediaPlayer* backend = nullptr;
        auto model = makeModel(&backend);
        model->load(c.file);
        ASSERT_TRUE(waitFor([&] { return model->duration() > 0; }));
        // The user looks at the window before pressing Play; the stream sits corked.
        pump(3000);
        EXPECT_TRUE(backend->audioSink().found());

        QElapsedTimer sincePlay;
        model->toggle();
        sincePlay.start();
        ASSERT_TRUE(waitFor([&] { return model->currentTime() > 0; }, 10));
        const double firstMove = sincePlay.elapsed() / 1000.0;
        // A moment later the position has kept up with the time played.
        ASSERT_TRUE(waitFor([&] { return sincePlay.elapsed() >= 1500; }));
        const double at = model->currentTime();
        const std::optional<double> buffered = serverBufferSeconds();
        model->toggle();
        std::cout << c.name << ": first move " << firstMove << " s after Play; at 1.5 s: " << at << " s; server buffer "
                  << (buffered ? *buffered : -1) << " s\n";
        EXPECT_LT(firstMove, 0.5);
        EXPECT_GT(at, 0.75);
        ASSERT_TRUE(buffered) << "no playback stream at the sound server";
        EXPECT_LT(*buffered, 0.5);
    }
}

TEST_F(QtPlayerTest, AScreenshotOfTheSurfaceShowsAFrameFittedIntoIt) {
    const MediaCase& c = (*cases)[2];
    auto model = makeModel();
    VideoSurface surface;
    surface.resize(480, 360);
    surface.setPlayer(&model->player());
    surface.setPlayer(&model->player());  // the same player again: nothing changes
    surface.show();
    model->load(c.file);
    model->seek(1.0, true);
    ASSERT_TRUE(waitFor([&] { return !surface.currentImage().isNull() && model->currentTime() > 1.2; }));
    model->toggle();
    pump(300);

    QImage shot = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const char* outDir = std::getenv("MURMELODE_TEST_ARTIFACTS");
    const fs::path file = (outDir && *outDir ? fs::path(outDir) : fs::current_path()) / "video-surface-frame.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    std::cout << "screenshot: " << file << "\n";

    ASSERT_EQ(shot.size(), QSize(480, 360));
    // The frame arrives already fitted, so painting it scales nothing.
    EXPECT_EQ(surface.currentImage().size(), QSize(480, 270));
    EXPECT_GT(surface.framesShown(), 0);
    const QRect picture = VideoSurface::aspectFitRect(QSize(320, 180), QRect(0, 0, 480, 360));
    EXPECT_EQ(picture, QRect(0, 45, 480, 270));
    // Black bars above and below; the grey ramps of the recorded screen between them.
    EXPECT_EQ(qGray(shot.pixel(240, 20)), 0);
    EXPECT_EQ(qGray(shot.pixel(240, 340)), 0);
    int lightest = 0;
    int darkest = 255;
    for (int x = 10; x < 470; x += 10) {
        const QRgb p = shot.pixel(x, 180);
        lightest = std::max(lightest, qGray(p));
        darkest = std::min(darkest, qGray(p));
        EXPECT_NEAR(qRed(p), qBlue(p), 24) << x;  // grey: the frames carry no colour
    }
    EXPECT_GT(lightest - darkest, 100);
}

TEST(VideoSurfaceTest, FramesAreFittedWholeAndCentred) {
    struct Case {
        QSize image;
        QRect bounds;
        QRect fitted;
    };
    // In the second case the scale is 360/320 = 1.125 and the width 202.5, which becomes 202 with
    // (480 - 202) / 2 = 139 to its left. An empty image or empty bounds gives a default QRect, as
    // no scale can be worked out.
    const Case cases[] = {
        {{320, 180}, {0, 0, 480, 360}, {0, 45, 480, 270}},     // wider: bars above and below
        {{180, 320}, {0, 0, 480, 360}, {139, 0, 202, 360}},    // taller: bars left and right
        {{640, 480}, {10, 20, 320, 240}, {10, 20, 320, 240}},  // the same shape, smaller
        {{0, 0}, {0, 0, 480, 360}, {}},
        {{320, 180}, {0, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(VideoSurface::aspectFitRect(c.image, c.bounds), c.fitted);
}

}  // namespace
}  // namespace murmelode
