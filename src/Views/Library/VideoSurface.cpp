#include "Views/Library/VideoSurface.h"

#include "Views/Library/QtMediaPlayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoSink>

extern "C" {
#include <libswscale/swscale.h>
}

#include <mutex>
#include <optional>

namespace murmelode {

namespace {

AVPixelFormat ffmpegFormat(QVideoFrameFormat::PixelFormat format) {
    switch (format) {
        case QVideoFrameFormat::Format_YUV420P: return AV_PIX_FMT_YUV420P;
        case QVideoFrameFormat::Format_YUV422P: return AV_PIX_FMT_YUV422P;
        case QVideoFrameFormat::Format_YV12: return AV_PIX_FMT_YUV420P;  // planes swapped below
        case QVideoFrameFormat::Format_NV12: return AV_PIX_FMT_NV12;
        case QVideoFrameFormat::Format_NV21: return AV_PIX_FMT_NV21;
        case QVideoFrameFormat::Format_UYVY: return AV_PIX_FMT_UYVY422;
        case QVideoFrameFormat::Format_YUYV: return AV_PIX_FMT_YUYV422;
        default: return AV_PIX_FMT_NONE;
    }
}

int swsMatrix(QVideoFrameFormat::ColorSpace space, QSize size) {
    switch (space) {
        case QVideoFrameFormat::ColorSpace_BT601: return SWS_CS_ITU601;
        case QVideoFrameFormat::ColorSpace_BT709: return SWS_CS_ITU709;
        case QVideoFrameFormat::ColorSpace_BT2020: return SWS_CS_BT2020;
        default:
            // Untagged: what players assume, by size.
            return size.height() > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

}  // namespace

// Shared by the surface, the sink's thread and the worker. At most one
// conversion runs; a frame arriving meanwhile replaces any still waiting, so a
// slow conversion drops frames instead of queueing them.
struct VideoSurface::Converter {
    std::mutex mutex;
    VideoSurface* surface = nullptr;  // cleared when the surface goes
    QSize target;                     // the widget's size in device pixels
    std::optional<QVideoFrame> waiting;
    bool running = false;
    // Used by the one running conversion only.
    SwsContext* scaler = nullptr;

    ~Converter() { sws_freeContext(scaler); }

    // YUV frames are converted with the matrix and range the frame states, in one
    // pass with the scaling: Qt's own conversion of BT.709 video-range frames uses
    // a wrong green row (red shows as orange). Other formats go through Qt.
    QImage convert(QVideoFrame& frame, QSize size) {
        const QVideoFrameFormat format = frame.surfaceFormat();
        const AVPixelFormat pixels = ffmpegFormat(format.pixelFormat());
        const QSize source = frame.size();
        if (pixels == AV_PIX_FMT_NONE || source.isEmpty()) return fallback(frame, size);
        QSize fitted = size.isEmpty() ? source : aspectFitRect(source, QRect(QPoint(), size)).size();
        if (fitted.isEmpty()) fitted = source;
        if (!frame.map(QVideoFrame::ReadOnly)) return {};
        scaler = sws_getCachedContext(
            scaler, source.width(), source.height(), pixels, fitted.width(), fitted.height(), AV_PIX_FMT_RGB24,
            (fitted == source ? SWS_POINT : SWS_BILINEAR) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
            nullptr);
        if (!scaler) {
            frame.unmap();
            return fallback(frame, size);
        }
        const int matrix = swsMatrix(format.colorSpace(), source);
        const int fullRange = format.colorRange() == QVideoFrameFormat::ColorRange_Full ? 1 : 0;
        sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_ITU709), 1,
                                 0, 1 << 16, 1 << 16);
        const std::uint8_t* planes[4] = {};
        int strides[4] = {};
        for (int p = 0; p < frame.planeCount() && p < 4; ++p) {
            planes[p] = frame.bits(p);
            strides[p] = frame.bytesPerLine(p);
        }
        if (format.pixelFormat() == QVideoFrameFormat::Format_YV12) {
            std::swap(planes[1], planes[2]);
            std::swap(strides[1], strides[2]);
        }
        QImage image(fitted, QImage::Format_RGB888);
        std::uint8_t* to[4] = {image.bits(), nullptr, nullptr, nullptr};
        int toStrides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler, planes, strides, 0, source.height(), to, toStrides);
        frame.unmap();
        return image;
    }

    static QImage fallback(QVideoFrame& frame, QSize size) {
        QImage image = frame.toImage();
        if (!image.isNull() && !size.isEmpty()) {
            const QSize fitted = aspectFitRect(image.size(), QRect(QPoint(), size)).size();
            if (!fitted.isEmpty() && fitted != image.size())
                image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return image;
    }

    static void submit(const std::shared_ptr<Converter>& self, const QVideoFrame& frame) {
        std::lock_guard lock(self->mutex);
        if (!self->surface) return;
        self->waiting = frame;
        if (self->running) return;
        self->running = true;
        QThreadPool::globalInstance()->start([self] { self->work(); });
    }

    void work() {
        for (;;) {
            QVideoFrame frame;
            QSize size;
            {
                std::lock_guard lock(mutex);
                if (!waiting || !surface) {
                    running = false;
                    return;
                }
                frame = std::move(*waiting);
                waiting.reset();
                size = target;
            }
            QImage image = convert(frame, size);
            std::lock_guard lock(mutex);
            // Posted while the surface cannot go away; a post to a surface deleted
            // before it arrives is dropped with the surface.
            if (surface && !image.isNull())
                QMetaObject::invokeMethod(
                    surface, [surface = surface, image = std::move(image)] { surface->showConverted(image); },
                    Qt::QueuedConnection);
        }
    }
};

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent), converter_(std::make_shared<Converter>()) {
    setObjectName("videoSurface");
    setAttribute(Qt::WA_OpaquePaintEvent);
    converter_->surface = this;
}

VideoSurface::~VideoSurface() {
    disconnect(frames_);
    std::lock_guard lock(converter_->mutex);
    converter_->surface = nullptr;
    converter_->waiting.reset();
}

void VideoSurface::setPlayer(MediaPlayer* player) {
    if (player == player_) return;
    player_ = player;
    disconnect(frames_);
    {
        std::lock_guard lock(converter_->mutex);
        converter_->waiting.reset();
    }
    image_ = {};
    auto* qtPlayer = dynamic_cast<QtMediaPlayer*>(player);
    sink_ = qtPlayer ? qtPlayer->videoSink() : nullptr;
    if (sink_) {
        // Direct: the frame goes to the worker from whichever thread the sink
        // announces it on, without a turn of the main thread in between.
        frames_ = connect(
            sink_, &QVideoSink::videoFrameChanged, sink_,
            [converter = converter_](const QVideoFrame& frame) {
                if (frame.isValid()) Converter::submit(converter, frame);
            },
            Qt::DirectConnection);
    }
    update();
}

void VideoSurface::showConverted(QImage image) {
    image_ = std::move(image);
    ++framesShown_;
    update();
}

QRect VideoSurface::aspectFitRect(QSize image, QRect bounds) {
    if (image.isEmpty() || bounds.isEmpty()) return {};
    QSize fitted = image.scaled(bounds.size(), Qt::KeepAspectRatio);
    // A 1920×1080 frame in 480×380 bounds is fitted to 480×270 and starts 55 px below the top.
    return QRect(bounds.x() + (bounds.width() - fitted.width()) / 2,
                 bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void VideoSurface::resizeEvent(QResizeEvent*) {
    std::lock_guard lock(converter_->mutex);
    converter_->target = size() * devicePixelRatioF();
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    // Converted at this size, the image is drawn unscaled; after a resize the
    // next frame comes at the new size, and until then this one is scaled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFitRect(image_.size(), rect()), image_);
}

}  // namespace murmelode
