#pragma once

#include "Async/Observed.h"
#include "Views/Library/MediaPlayer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

// The detail view's media player: the position, length and play state the views
// show, over one MediaPlayer. Main thread only. It never pauses on its own: the
// detail view pauses `player()` and clears `isPlaying` when it goes away.
class PlayerModel {
public:
    explicit PlayerModel(std::unique_ptr<MediaPlayer> player);
    PlayerModel(const PlayerModel&) = delete;
    PlayerModel& operator=(const PlayerModel&) = delete;

    // Seconds; non-finite values the player reports count as 0.
    Observed<double> currentTime{0};
    Observed<double> duration{0};
    Observed<bool> isPlaying{false};

    MediaPlayer& player() { return *player_; }
    const std::optional<std::filesystem::path>& loadedURL() const { return loadedURL_; }
    bool hasObserver() const { return observer_.has_value(); }

    // Plays this file from now on; the same file again changes nothing.
    void load(const std::filesystem::path& url);
    // Pauses when playing, else plays, from the start when within 0.2 s of the end.
    void toggle();
    // Moves by `seconds` (negative: back), kept within 0 … duration.
    void skip(double seconds);
    // Moves exactly there (not clamped) and, with `play`, starts playing.
    void seek(double to, bool play);

    static constexpr double observerInterval = 0.25;
    static constexpr double restartMargin = 0.2;

private:
    void exactSeek(double seconds);

    std::unique_ptr<MediaPlayer> player_;
    std::optional<MediaPlayer::ObserverToken> observer_;
    std::optional<std::filesystem::path> loadedURL_;
};

// The slider's drag: while it lasts the slider and the position label show the
// drag position and the model is left alone; the release seeks there.
class PlayerScrub {
public:
    void began() {}
    void moved(double position) { position_ = position; }
    // Seeks the model to the drag position, playing or paused as before.
    void released(PlayerModel& model);
    const std::optional<double>& position() const { return position_; }

private:
    std::optional<double> position_;
};

// What the player view shows for the model's values and a drag.
struct PlayerControls {
    std::string playSymbol;  // "pause.circle.fill" or "play.circle.fill"
    std::string positionText;
    std::string durationText;
    double sliderValue = 0;
    double sliderMaximum = 1;  // the slider runs from 0
};
PlayerControls playerControls(double currentTime, double duration, bool isPlaying,
                              const std::optional<double>& scrubbing);

inline constexpr const char* skipBackSymbol = "gobackward.15";
inline constexpr const char* skipForwardSymbol = "goforward.15";
inline constexpr double skipSeconds = 15;

}  // namespace murmelode
