// PNGs of the detail view with the real player on a video recording and a
// transcript, in English and in Hebrew (right to left), on the test X server.

#include "Control/AppController.h"
#include "Core/RecordingStore.h"
#include "Media/MediaTestFiles.h"
#include "Recording/MediaProcessor.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/PlayerView.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/Library/RecordingDetailView.h"
#include "Views/Library/TranscriptView.h"
#include "Views/Library/VideoSurface.h"
#include "support/QtTestApp.h"
#include "support/ViewHarness.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace murmelode {
namespace {

using namespace murmelode::test;
using namespace murmelode::testing;


// Builds a short video recording with a transcript, opens it in the detail view, plays it into the
// second segment and saves a grab of the window. Each entry of the language table drives one run:
// its lines and speaker names become the transcript, and its direction is what the rows are
// checked against. The fixture renders the media before it writes the record, and reloads the
// store before it saves the transcript.
struct Language {
    const char* name;
    // Line i spans seconds 2i to 2i + 2, so four lines fill the 8 s of media.
    std::vector<std::pair<const char*, const char*>> lines;  // speaker, text
    std::map<std::string, std::string> names;
    bool rightToLeft;
};

// The test parameter is an index into this table, so a new entry runs only once its index is in
// the list at the bottom. The third Hebrew line opens with a number yet must count as right to
// left: digits don't settle a line's direction.
const Language languages[] = {
    {"en",
     {{"Speaker 1", "Good morning, everyone. Let's look at the new design first."},
      {"Speaker 2", "Sure. I moved the player above the actions and made the timeline wider."},
      {"Speaker 1", "Looks good. What about long transcripts?"},
      {"Speaker 2", "Only the rows you can see are drawn, so even very long meetings scroll smoothly."}},
     {{"Speaker 2", "Dana"}},
     false},
    {"he",
     {{"Speaker 1", "בוקר טוב לכולם. בואו נתחיל מהעיצוב החדש."},
      {"Speaker 2", "בטח. הזזתי את הנגן מעל הפעולות והרחבתי את ציר הזמן."},
      {"Speaker 1", "12 משתתפים אישרו את השינוי."},
      {"Speaker 2", "Okay, and the English line stays on the left."}},
     {{"Speaker 1", "אבי"}, {"Speaker 2", "דנה"}},
     true},
};

class DetailShotTest : public ViewTest, public ::testing::WithParamInterface<int> {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_ERROR);
        ::setenv("PULSE_LATENCY_MSEC", "30", 1);
        // An unset or empty DISPLAY makes no application here, as the xcb platform can't start
        // without an X server.
        if (const char* d = std::getenv("DISPLAY"); d && *d) qtTestApp("xcb");
    }
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        ASSERT_TRUE(QtMediaPlayer::backendAvailable());
    }

    // A ready video recording with a real rendered file and the transcript.
    Recording videoRecording(const Language& language) {
        Recording r = writeRecord("Design Review", ProcessingState::ready, true, {});
        r.title = "Design review";
        r.hasMeetingTrack = true;
        r.hasMicrophoneTrack = false;
        r.hasVideo = true;
        fs::create_directories(r.folder / "Source");
        ToneTrack tone;
        tone.channels = 2;
        tone.settings = audioSettings(AudioQuality::standard, 2);
        tone.segments = {{0.0, 8.0, 440, {0.2f}}};
        writeToneTrack(r.folder / "Source" / "meeting-audio.m4a", tone);
        // 80 frames at 10 per second last 8 s, matching the tone and the duration stored below.
        writeScreenTrack(r.folder / "Source" / "screen.mov",
                         {.width = 640, .height = 360, .fps = 10, .frames = 80, .start = 0});
        auto plan = MediaProcessor::finalMediaPlan(r, AudioQuality::standard);
        MediaProcessor::renderBlocking(plan.audioSources, plan.videoSource, plan.destination, plan.fileType,
                                       plan.audioSettings, std::nullopt);
        r.mediaFileName = plan.destination.filename().string();
        r.duration = 8;
        r.transcriptState = TranscriptState::done;
        // The edits to r reach the store only through this file. The unnamed stream closes at the
        // end of the statement, so the JSON is written out before the reload reads it.
        std::ofstream(r.folder / "recording.json", std::ios::trunc) << encodeRecording(r);
        store->reload();
        Transcript t;
        t.engine = "Deepgram";
        double start = 0;
        for (const auto& [speaker, text] : language.lines) {
            t.segments.push_back(TranscriptSegment{Uuid::generate(), start, start + 2, speaker, text});
            start += 2;
        }
        t.speakerNames = language.names;
        store->saveTranscript(t, r);
        return *store->recording(r.id);
    }
};

TEST_P(DetailShotTest, ThePlayerShowsAFrameAndTheTranscriptItsRows) {
    const Language& language = languages[GetParam()];
    makeController();
    const Recording r = videoRecording(language);
    ViewServices real = services();
    real.mediaPlayers = makeMediaPlayer;

    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout hands the view to host, which deletes it when the test ends; real is declared
    // earlier and so outlives it.
    auto* detail = new RecordingDetailView(controller, r, selection, real, exec);
    layout->addWidget(detail);
    host.resize(820, 1060);
    host.show();
    exec->runUntilIdle();  // the transcript is read off the main thread
    ASSERT_TRUE(waitFor([&] { return detail->player().duration.get() > 0; }));
    EXPECT_NEAR(detail->player().duration.get(), 8, 0.1);

    // Play from the first segment's timestamp into the second segment.
    detail->player().seek(2.2, true);
    VideoSurface* surface = detail->playerView()->videoSurface();
    ASSERT_NE(surface, nullptr);
    // Passing 2.5 shows that playback ran on from 2.2, not just that the seek was reported.
    // Segment 1 covers 2 to 4 s, so it must be the current one.
    ASSERT_TRUE(waitFor([&] { return !surface->currentImage().isNull() && detail->player().currentTime.get() > 2.5; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(detail->transcriptView()->segments()->isCurrent(1));
    const QImage shot = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pausing comes after the grab, so the picture is taken while the player runs.
    detail->player().toggle();

    const char* dir = MURMELODE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    const fs::path file = fs::path(dir) / (std::string("detail-player-transcript-") + language.name + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
    std::cout << "screenshot: " << file << "\n";

    // The picture: the recorded screen's grey ramps inside the surface.
    const QRect area(surface->mapTo(&host, QPoint(0, 0)), surface->size());
    // Starting from the opposite extremes lets the first sample set both. A surface of one flat
    // colour would leave them equal and fail the spread check.
    int lightest = 0, darkest = 255;
    for (int x = area.left() + 20; x < area.right() - 20; x += 10) {
        const int grey = qGray(shot.pixel(x, area.center().y()));
        lightest = std::max(lightest, grey);
        darkest = std::min(darkest, grey);
    }
    EXPECT_GT(lightest - darkest, 80);
    // In the Hebrew run rows 0 to 2 must be right to left and row 3, the English line, left to
    // right.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(detail->transcriptView()->segments()->content(row).rightToLeft, language.rightToLeft && row < 3);
}

INSTANTIATE_TEST_SUITE_P(Languages, DetailShotTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(languages[info.param].name); });

}  // namespace
}  // namespace murmelode
