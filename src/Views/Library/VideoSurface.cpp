/*
 * Follows one video sink at a time and paints its newest frame with rounded corners on black. A
 * new frame is only stored and marked stale; the conversion to an image waits until painting or a
 * caller asks for it. Frames that arrive between two repaints therefore cost one conversion, not
 * one each.
 */
#include "Views/Library/VideoSurface.h"

#include "Views/Library/QtMediaPlayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QVideoSink>

namespace murmelode {

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
    setObjectName("videoSurface");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoSurface::setPlayer(MediaPlayer* player) {
    if (player == player_) return;
    player_ = player;
    // Otherwise the former player's sink could still deliver frames into the new player's picture.
    disconnect(frames_);
    frame_ = {};
    image_ = {};
    imageStale_ = false;
    auto* qtPlayer = dynamic_cast<QtMediaPlayer*>(player);
    sink_ = qtPlayer ? qtPlayer->videoSink() : nullptr;
    if (sink_) {
        frames_ = connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // An invalid frame is skipped, so the last good picture stays up.
            if (!frame.isValid()) return;
            frame_ = frame;
            imageStale_ = true;
            update();
        });
    }
    update();
}

QImage VideoSurface::currentImage() {
    if (imageStale_) {
        image_ = frame_.toImage();
        imageStale_ = false;
    }
    return image_;
}

QRect VideoSurface::aspectFitRect(QSize image, QRect bounds) {
    if (image.isEmpty() || bounds.isEmpty()) return {};
    QSize fitted = image.scaled(bounds.size(), Qt::KeepAspectRatio);
    // A 1920×1080 frame in 480×380 bounds is fitted to 480×270 and starts 55 px below the top.
    return QRect(bounds.x() + (bounds.width() - fitted.width()) / 2,
                 bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void VideoSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 10, 10);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), Qt::black);
    const QImage image = currentImage();
    if (image.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(aspectFitRect(image.size(), rect()), image);
}

}  // namespace murmelode
