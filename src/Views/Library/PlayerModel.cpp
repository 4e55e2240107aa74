/*
 * Keeps three observed values, currentTime, duration and isPlaying, in step with one MediaPlayer.
 * The user's commands write the new position at once, and the observer's next tick then overwrites
 * it. PlayerScrub keeps a drag apart from the model until release.
 */
#include "Views/Library/PlayerModel.h"

#include "Core/Formatters.h"

#include <algorithm>
#include <cmath>

namespace murmelode {

namespace {

double finiteOrZero(double seconds) { return std::isfinite(seconds) ? seconds : 0; }

}  // namespace

PlayerModel::PlayerModel(std::unique_ptr<MediaPlayer> player) : player_(std::move(player)) {}

void PlayerModel::exactSeek(double seconds) { player_->seekExact(seconds); }

void PlayerModel::load(const std::filesystem::path& url) {
    if (loadedURL_ == url) return;
    loadedURL_ = url;
    player_->replaceCurrentItem(url);
    // The player owns its callbacks and drops them with itself, so `this` outlives them.
    player_->loadDuration([this](std::optional<double> seconds) {
        duration.set(seconds && *seconds > 0 ? finiteOrZero(*seconds) : 0);
    });
    // The observer sits on the player, not on the item, so one serves every file loaded later.
    if (!observer_) {
        observer_ = player_->addPeriodicTimeObserver(observerInterval, [this](double seconds) {
            currentTime.set(finiteOrZero(seconds));
            isPlaying.set(player_->rate() != 0);
        });
    }
}

void PlayerModel::toggle() {
    if (player_->rate() != 0) {
        player_->pause();
    } else {
        // With a length of 60 s, 59.85 is past 59.8 and starts over; an unknown length, 0, never
        // does.
        if (duration.get() > 0 && currentTime.get() >= duration.get() - restartMargin) {
            exactSeek(0);
            currentTime.set(0);
        }
        player_->play();
    }
    // Read back, since a player that cannot play keeps rate 0.
    isPlaying.set(player_->rate() != 0);
}

void PlayerModel::skip(double seconds) {
    double t = currentTime.get() + seconds;
    // The negated test also turns NaN into 0. At 50 of 60 s, +15 gives 65 and lands on 60.
    if (!(t >= 0)) t = 0;
    if (duration.get() < t) t = duration.get();
    exactSeek(t);
    currentTime.set(t);
}

void PlayerModel::seek(double to, bool play) {
    const double s = finiteOrZero(to);
    exactSeek(s);
    currentTime.set(s);
    if (play) {
        player_->play();
        isPlaying.set(true);
    }
}

void PlayerScrub::released(PlayerModel& model) {
    // A press without a move left no position, so nothing seeks.
    if (!position_) return;
    model.seek(*position_, false);
    position_.reset();
}

PlayerControls playerControls(double currentTime, double duration, bool isPlaying,
                              const std::optional<double>& scrubbing) {
    const double shown = finiteOrZero(scrubbing.value_or(currentTime));
    const double length = finiteOrZero(duration);
    PlayerControls c;
    c.playSymbol = isPlaying ? "pause.circle.fill" : "play.circle.fill";
    c.positionText = Formatters::timestamp(shown);
    c.durationText = Formatters::timestamp(length);
    c.sliderMaximum = std::max(length, 1.0);
    c.sliderValue = shown;
    return c;
}

}  // namespace murmelode
