#include "Views/Library/VideoSurface.h"

#include "Views/Library/QtMediaPlayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVideoFrame>
#include <QVideoSink>

#include <mutex>
#include <optional>

namespace murmelode {

// Shared by the surface, the sink's thread and the worker. At most one
// conversion runs; a frame arriving meanwhile replaces any still waiting, so a
// slow conversion drops frames instead of queueing them.
struct VideoSurface::Converter {
    std::mutex mutex;
    VideoSurface* surface = nullptr;  // cleared when the surface goes
    QSize target;                     // the widget's size in device pixels
    std::optional<QVideoFrame> waiting;
    bool running = false;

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
            QImage image = frame.toImage();
            if (!image.isNull() && !size.isEmpty()) {
                const QSize fitted = aspectFitRect(image.size(), QRect(QPoint(), size)).size();
                if (!fitted.isEmpty() && fitted != image.size())
                    image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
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
