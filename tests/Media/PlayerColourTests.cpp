// A screen recording's colours as the program's own player gets them: a test
// pattern goes the capture's way (the grabber's converter, the track writer, the
// final render) and is read back through the player's video sink and through
// FFmpeg. The pictures are saved as PNGs, one above the other, to be looked at:
// the frame as the video surface paints it, the sink's frame converted as its
// format states, and FFmpeg's decode. (Qt 6.4's own QVideoFrame::toImage uses a
// wrong green row for BT.709 video range and showed red as orange; the surface
// converts such frames itself.)

#include "Media/MediaTestFiles.h"
#include "Platform/Linux/FrameScaler.h"
#include "Recording/MediaProcessor.h"
#include "Recording/TrackWriter.h"
#include "Views/Library/PlayerModel.h"
#include "Views/Library/QtMediaPlayer.h"
#include "Views/Library/VideoSurface.h"
#include "support/QtTestApp.h"

extern "C" {
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace murmelode {
namespace {

namespace fs = std::filesystem;

using test::waitFor;

struct Patch {
    const char* name;
    int r, g, b;
};
// Eight columns across a 1280 × 720 screen.
const Patch kPatches[] = {{"red", 247, 71, 60},     {"blue", 10, 130, 254},   {"green", 40, 200, 80},
                          {"yellow", 250, 220, 40}, {"white", 255, 255, 255}, {"grey", 128, 128, 128},
                          {"black", 0, 0, 0},       {"purple", 140, 60, 200}};
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kColumn = kWidth / 8;

// The pattern as the grabber hands it on: BGRX through its converter into NV12
// frames, written by the capture's track writer, then rendered into the final file.
fs::path recordPattern(const fs::path& folder) {
    std::vector<std::uint8_t> bgrx(std::size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Patch& p = kPatches[x / kColumn];
            std::uint8_t* px = bgrx.data() + (std::size_t(y) * kWidth + x) * 4;
            px[0] = std::uint8_t(p.b), px[1] = std::uint8_t(p.g), px[2] = std::uint8_t(p.r), px[3] = 0;
        }
    std::size_t bytes = 0;
    const PixelBuffer layout = FrameScaler::frameLayout(PixelFormat::nv12, kWidth, kHeight, &bytes);
    std::vector<std::byte> frame(bytes);
    FrameScaler scaler;
    scaler.scale(bgrx.data(), kWidth * 4, kWidth, kHeight, layout, frame.data(), true);

    const fs::path screen = folder / "screen.mov";
    TrackWriter::Options offline;
    offline.expectsMediaDataInRealTime = false;
    TrackWriter writer(screen, TrackFileType::quickTimeMovie, TrackMediaType::video,
                       VideoSettings{kWidth, kHeight, kWidth * kHeight * 15 * 12 / 100, 15, 60}, offline);
    if (!writer.startWriting()) throw std::runtime_error(writer.error());
    const MediaTime start(1'000'000, 1000);
    writer.startSession(start);
    for (int i = 0; i < 45; ++i)
        writer.append(
            SampleBuffer::video(layout, frame, start + MediaTime(i, 15), MediaTime::invalid(), FrameStatus::complete));
    if (!writer.finish()) throw std::runtime_error("the screen track did not finish");

    const fs::path final = folder / "Recording.mp4";
    MediaProcessor::renderBlocking({}, screen, final, MediaFileType::mpeg4, audioSettings(AudioQuality::high, 2),
                                   std::nullopt);
    return final;
}

QImage toQImage(const testing::RgbPicture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.rgb.data() + std::size_t(y) * picture.width * 3,
                    std::size_t(picture.width) * 3);
    return image;
}

// The sink's frame in RGB, converted with the colour space and range its format states.
QImage sinkImage(QVideoFrame frame) {
    const QVideoFrameFormat format = frame.surfaceFormat();
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    switch (format.pixelFormat()) {
        case QVideoFrameFormat::Format_YUV420P: pixels = AV_PIX_FMT_YUV420P; break;
        case QVideoFrameFormat::Format_NV12: pixels = AV_PIX_FMT_NV12; break;
        default: return {};
    }
    if (!frame.map(QVideoFrame::ReadOnly)) return {};
    const int w = frame.width(), h = frame.height();
    QImage image(w, h, QImage::Format_RGB888);
    SwsContext* sws = sws_getContext(w, h, pixels, w, h, AV_PIX_FMT_RGB24,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    const int matrix = format.colorSpace() == QVideoFrameFormat::ColorSpace_BT601 ? SWS_CS_ITU601 : SWS_CS_ITU709;
    const int full = format.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), full, sws_getCoefficients(SWS_CS_ITU709), 1, 0, 1 << 16,
                             1 << 16);
    const std::uint8_t* from[4] = {};
    int fromStride[4] = {};
    for (int p = 0; p < frame.planeCount(); ++p) {
        from[p] = frame.bits(p);
        fromStride[p] = frame.bytesPerLine(p);
    }
    std::uint8_t* to[4] = {image.bits(), nullptr, nullptr, nullptr};
    int toStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws, from, fromStride, 0, h, to, toStride);
    sws_freeContext(sws);
    frame.unmap();
    return image;
}

fs::path screenshotDir() {
    const fs::path dir = MURMELODE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    return dir;
}

TEST(PlayerColourTest, ThePlayersFramesHoldTheScreensColoursAsFFmpegDecodesThem) {
    av_log_set_level(AV_LOG_ERROR);
    ::setenv("PULSE_LATENCY_MSEC", "30", 1);
    // The X server, as on a desktop: Qt then converts frames on the GPU path.
    MURMELODE_REQUIRE_DISPLAY();
    test::qtTestApp("xcb");
    ASSERT_TRUE(QtMediaPlayer::backendAvailable()) << "GStreamer's playbin is missing";
    const fs::path folder = fs::temp_directory_path() / ("player-colour-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = recordPattern(folder);

    const testing::RgbPicture decoded = testing::lastPictureRgb(file);
    EXPECT_EQ(decoded.space, "bt709");
    EXPECT_EQ(decoded.range, "tv");

    auto backend = std::make_unique<QtMediaPlayer>();
    QVideoFrame last;
    QObject::connect(backend->videoSink(), &QVideoSink::videoFrameChanged, [&last](const QVideoFrame& frame) {
        if (frame.isValid()) last = frame;
    });
    auto model = std::make_unique<PlayerModel>(std::move(backend));
    VideoSurface surface;
    surface.resize(640, 360);
    surface.setPlayer(&model->player());
    surface.show();
    model->load(file);
    model->seek(1.0, true);
    ASSERT_TRUE(waitFor([&] { return !surface.currentImage().isNull() && model->currentTime() > 1.2; }));
    model->toggle();
    const QVideoFrameFormat format = last.surfaceFormat();
    // GStreamer hands the stream's own tags on to the frames.
    EXPECT_EQ(format.colorSpace(), QVideoFrameFormat::ColorSpace_BT709);
    EXPECT_EQ(format.colorRange(), QVideoFrameFormat::ColorRange_Video);
    const QImage sink = sinkImage(last);
    ASSERT_EQ(sink.size(), QSize(kWidth, kHeight));
    // Converted at the surface's size.
    const QImage painted = surface.currentImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(painted.size(), QSize(640, 360));

    // Saved first, so that a failure can be looked at.
    const QImage fromFFmpeg = toQImage(decoded);
    const fs::path dir = screenshotDir();
    ASSERT_TRUE(painted.save(QString::fromStdString((dir / "player-painted-frame.png").string())));
    ASSERT_TRUE(sink.save(QString::fromStdString((dir / "player-sink-frame.png").string())));
    ASSERT_TRUE(fromFFmpeg.save(QString::fromStdString((dir / "ffmpeg-frame.png").string())));
    QImage all(kWidth / 2, 3 * kHeight / 2 + 16, QImage::Format_RGB888);
    all.fill(Qt::darkGray);
    {
        QPainter painter(&all);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        int y = 0;
        for (const QImage* image : {&painted, &sink, &fromFFmpeg}) {
            painter.drawImage(QRect(0, y, kWidth / 2, kHeight / 2), *image);
            y += kHeight / 2 + 8;
        }
    }
    ASSERT_TRUE(all.save(QString::fromStdString((dir / "painted-sink-ffmpeg.png").string())));
    std::printf("screenshots: %s\n", dir.c_str());

    for (int i = 0; i < 8; ++i) {
        const Patch& p = kPatches[i];
        SCOPED_TRACE(p.name);
        const int x = i * kColumn + kColumn / 2, y = kHeight / 2;
        const QRgb inSink = sink.pixel(x, y);
        const QRgb asPainted = painted.pixel(x * painted.width() / kWidth, y * painted.height() / kHeight);
        const auto ffmpeg = decoded.at(x, y);
        std::printf("%-6s source (%3d,%3d,%3d)  sink (%3d,%3d,%3d)  FFmpeg (%3d,%3d,%3d)  painted (%3d,%3d,%3d)\n",
                    p.name, p.r, p.g, p.b, qRed(inSink), qGreen(inSink), qBlue(inSink), ffmpeg.r, ffmpeg.g, ffmpeg.b,
                    qRed(asPainted), qGreen(asPainted), qBlue(asPainted));
        EXPECT_NEAR(ffmpeg.r, p.r, 4);
        EXPECT_NEAR(ffmpeg.g, p.g, 4);
        EXPECT_NEAR(ffmpeg.b, p.b, 4);
        EXPECT_NEAR(qRed(inSink), p.r, 4);
        EXPECT_NEAR(qGreen(inSink), p.g, 4);
        EXPECT_NEAR(qBlue(inSink), p.b, 4);
        EXPECT_NEAR(qRed(asPainted), p.r, 4);
        EXPECT_NEAR(qGreen(asPainted), p.g, 4);
        EXPECT_NEAR(qBlue(asPainted), p.b, 4);
    }
    model.reset();
    // The file both pictures come from, beside them.
    std::error_code ignored;
    fs::copy_file(file, dir / "pattern.mp4", fs::copy_options::overwrite_existing, ignored);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace murmelode
