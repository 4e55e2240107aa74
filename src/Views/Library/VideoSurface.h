#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

class QVideoSink;

namespace murmelode {

class MediaPlayer;

// The player's picture, painted from the video sink's frames, the whole frame
// fitted into the widget with its aspect ratio kept. (Qt's own video widget
// draws nothing into grabs and screenshots.) Frames are turned into images of
// the widget's size on a worker thread, the latest frame only; painting draws a
// ready image, so a 1080p video costs the main thread no conversion.
class VideoSurface final : public QWidget {
public:
    explicit VideoSurface(QWidget* parent = nullptr);
    ~VideoSurface() override;

    // Shows this player's frames; the same player again changes nothing. A
    // player without a video sink (a fake) shows nothing.
    void setPlayer(MediaPlayer* player);
    MediaPlayer* player() const { return player_; }
    // The last frame, as painted: fitted into the widget when it was converted.
    QImage currentImage() const { return image_; }
    // Frames converted and shown so far.
    int framesShown() const { return framesShown_; }

    // Where an image of `image` size goes inside `bounds`: as large as fits, centred.
    static QRect aspectFitRect(QSize image, QRect bounds);

    // At least 280 px high, ideally 380; the width follows the column.
    QSize sizeHint() const override { return {480, 380}; }

    struct Converter;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showConverted(QImage image);

    MediaPlayer* player_ = nullptr;
    QPointer<QVideoSink> sink_;
    QMetaObject::Connection frames_;
    std::shared_ptr<Converter> converter_;
    QImage image_;
    int framesShown_ = 0;
};

}  // namespace murmelode
