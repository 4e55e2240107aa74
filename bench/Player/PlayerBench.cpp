// The main thread while the player shows a 1080p video: 10 s of a 1920x1080,
// 30 frame/s H.264 screen track played into a 960x540 video surface. A probe
// timer asks the main thread every 5 ms; the stall is the longest it waited
// beyond that; the paint figure is the mean time of the surface's paint events.
// Ours is the video surface (frames turned into images of the
// widget's size on a worker); the reference is the surface as it was, turning
// each frame into a full-size image on the main thread when it paints and
// scaling it there.
//
// Usage: player_bench [seconds = 10]
// Prints readable lines and one "BENCH <name> ours=<x> ref=<y> unit=<u>" line per
// figure, which scripts/bench collects.

#include "Media/MediaTestFiles.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/Library/VideoSurface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using namespace murmelode;
using namespace murmelode::testing;
namespace fs = std::filesystem;

namespace {

// The surface as it was: the frame becomes an image at paint time, on the main thread.
class PaintTimeSurface final : public QWidget {
public:
    explicit PaintTimeSurface(QVideoSink* sink) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (!frame.isValid()) return;
            frame_ = frame;
            stale_ = true;
            update();
        });
    }
    int framesShown = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (stale_) {
            image_ = frame_.toImage();
            stale_ = false;
            ++framesShown;
        }
        if (image_.isNull()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(VideoSurface::aspectFitRect(image_.size(), rect()), image_);
    }

private:
    QVideoFrame frame_;
    QImage image_;
    bool stale_ = false;
};

struct Run {
    double longestStallMs = 0;
    double longestPaintMs = 0;
    double paintMs = 0;
    int paints = 0;
    int frames = 0;
};

// Times the surface's paint events.
class PaintTimer final : public QObject {
public:
    explicit PaintTimer(Run& run) : run_(run) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        QElapsedTimer t;
        t.start();
        const bool handled = watched->event(event);
        const double ms = t.nsecsElapsed() / 1e6;
        run_.paintMs += ms;
        run_.longestPaintMs = std::max(run_.longestPaintMs, ms);
        ++run_.paints;
        return handled || true;
    }

private:
    Run& run_;
};

// Plays the file into `surface` for `seconds`, probing the main thread.
template <typename Surface>
Run play(const fs::path& file, double seconds, QtMediaPlayer& backend, PlayerModel& model, Surface& surface,
         const std::function<int()>& framesShown) {
    surface.resize(960, 540);
    surface.show();
    model.load(file);
    QElapsedTimer wait;
    wait.start();
    while (model.duration() <= 0 && wait.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 10);

    Run run;
    PaintTimer paints(run);
    surface.installEventFilter(&paints);
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) run.longestStallMs = std::max(run.longestStallMs, (now - last) / 1e6 - 5);
        last = now;
    });
    model.toggle();
    clock.start();
    probe.start();
    while (clock.elapsed() < seconds * 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.stop();
    surface.removeEventFilter(&paints);
    model.toggle();
    run.frames = framesShown();
    (void)backend;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (!QtMediaPlayer::backendAvailable()) {
        std::fprintf(stderr, "no media backend\n");
        return 1;
    }

    const fs::path root = fs::temp_directory_path() / ("player-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const fs::path file = root / "screen.mov";
    const int fps = 30;
    writeScreenTrack(
        file, {.width = 1920, .height = 1080, .fps = fps, .frames = static_cast<int>((seconds + 2) * fps), .start = 0});

    Run ours;
    {
        auto backend = std::make_unique<QtMediaPlayer>();
        QtMediaPlayer* raw = backend.get();
        PlayerModel model(std::move(backend));
        VideoSurface surface;
        surface.setPlayer(&model.player());
        ours = play(file, seconds, *raw, model, surface, [&] { return surface.framesShown(); });
    }
    Run reference;
    {
        auto backend = std::make_unique<QtMediaPlayer>();
        QtMediaPlayer* raw = backend.get();
        PlayerModel model(std::move(backend));
        PaintTimeSurface surface(raw->videoSink());
        reference = play(file, seconds, *raw, model, surface, [&] { return surface.framesShown; });
    }
    fs::remove_all(root);

    for (const auto& [name, run] : {std::pair{"ours", ours}, std::pair{"converting at paint time", reference}})
        std::printf(
            "%s: 1080p for %.0f s: longest main-thread stall %.1f ms, %d frames shown, "
            "paint %.2f ms on average, %.1f ms at most\n",
            name, seconds, run.longestStallMs, run.frames, run.paints ? run.paintMs / run.paints : 0,
            run.longestPaintMs);
    std::printf("BENCH video_1080p_stall ours=%.3f ref=%.3f unit=ms\n", ours.longestStallMs, reference.longestStallMs);
    std::printf("BENCH video_1080p_paint_mean ours=%.3f ref=%.3f unit=ms\n",
                ours.paints ? ours.paintMs / ours.paints : 0,
                reference.paints ? reference.paintMs / reference.paints : 0);
    // Against the windows' limit of 50 ms (16 ms is the aim).
    std::printf("BENCH video_1080p_stall_limit ours=%.3f ref=50 unit=ms target=1\n", ours.longestStallMs);
    return ours.frames > 0 ? 0 : 1;
}
