#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVideoFrame>
#include <QWidget>

class QVideoSink;

namespace murmelode {

class MediaPlayer;

// The player's picture, painted from the video sink's frames, the whole frame
// fitted into the widget with its aspect ratio kept. (Qt's own video widget
// draws nothing into grabs and screenshots.)
class VideoSurface final : public QWidget {
public:
    explicit VideoSurface(QWidget* parent = nullptr);

    // Shows this player's frames; the same player again changes nothing. A
    // player without a video sink (a fake) shows nothing.
    void setPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return player_; }
    // The last frame, as painted.
    QImage currentImage();

    // Where an image of `image` size goes inside `bounds`: as large as fits, centred.
    static QRect aspectFitRect(QSize image, QRect bounds);

    // At least 280 px high, ideally 380; the width follows the column.
    QSize sizeHint() const override { return {480, 380}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MediaPlayer* player_ = nullptr;
    QPointer<QVideoSink> sink_;
    QMetaObject::Connection frames_;
    QVideoFrame frame_;
    QImage image_;
    bool imageStale_ = false;
};

}  // namespace murmelode
