#pragma once

#include "Views/Library/PlayerModel.h"

#include <QWidget>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;

namespace murmelode {

class VideoSurface;

// The media player's controls over one PlayerModel: the picture when the
// recording has video, back 15 s, play/pause, forward 15 s, the position, a
// slider over the length (a drag seeks only on release) and the length.
class PlayerView final : public QWidget {
public:
    PlayerView(PlayerModel& player, bool isVideo, QWidget* parent = nullptr);

    // The slider's position while the user drags it.
    const std::optional<double>& scrubbing() const { return scrub_.position(); }
    VideoSurface* videoSurface() const { return video_; }

    // The slider counts in these steps per second.
    static constexpr int sliderStepsPerSecond = 1000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    PlayerModel& player_;
    PlayerScrub scrub_;
    VideoSurface* video_ = nullptr;
    QToolButton* back_;
    QToolButton* playPause_;
    QToolButton* forward_;
    QLabel* position_;
    QSlider* slider_;
    QLabel* duration_;
    std::string playSymbol_;
};

}  // namespace murmelode
