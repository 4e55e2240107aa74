#pragma once

// A media player on the test clock: plays at rate 1 in virtual time, pauses at
// the end of its item, answers duration requests after `durationDelay` and calls
// its periodic observer on whole multiples of the interval while playing and on
// every jump, start and stop, each on a later turn of the executor.

#include "Async/ManualExecutor.h"
#include "Views/Library/MediaPlayer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace murmelode::test {

class FakeMediaPlayer final : public MediaPlayer {
public:
    explicit FakeMediaPlayer(std::shared_ptr<ManualExecutor> clock) : clock_(std::move(clock)) {}
    ~FakeMediaPlayer() override {
        *alive_ = false;
        tickTimer_.cancel();
        endTimer_.cancel();
    }

    // Files the player can open, with their lengths; any other file cannot be read.
    std::map<std::filesystem::path, double> media;
    double durationDelay = 0.15;

    // What was asked of it.
    int itemsReplaced = 0;
    int plays = 0;
    int pauses = 0;
    std::vector<double> seeks;
    int observersAdded = 0;
    std::optional<std::filesystem::path> item;

    double position() const {
        if (!playing_) return base_;
        return std::min(base_ + (clock_->now() - since_), length());
    }

    void replaceCurrentItem(const std::filesystem::path& file) override {
        ++itemsReplaced;
        ++generation_;
        base_ = position();
        since_ = clock_->now();
        item = file;
        base_ = std::min(base_, length());
        reschedule();
        notify();
    }
    void play() override {
        ++plays;
        if (playing_) return;
        base_ = position();
        since_ = clock_->now();
        playing_ = true;
        reschedule();
        notify();
    }
    void pause() override {
        ++pauses;
        if (!playing_) return;
        base_ = position();
        playing_ = false;
        reschedule();
        notify();
    }
    double rate() const override { return playing_ ? 1.0 : 0.0; }
    void seekExact(double seconds) override {
        seeks.push_back(seconds);
        base_ = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, length());
        since_ = clock_->now();
        reschedule();
        notify();
    }
    void loadDuration(std::function<void(std::optional<double>)> done) override {
        auto alive = alive_;
        const int generation = generation_;
        std::optional<double> answer;
        if (item) {
            auto it = media.find(*item);
            if (it != media.end()) answer = it->second;
        }
        clock_->postAfter(durationDelay, [this, alive, generation, answer, done = std::move(done)] {
            if (*alive && generation == generation_) done(answer);
        });
    }
    ObserverToken addPeriodicTimeObserver(double interval, std::function<void(double)> tick) override {
        ++observersAdded;
        interval_ = interval;
        tick_ = std::move(tick);
        reschedule();
        return static_cast<ObserverToken>(observersAdded);
    }

private:
    double length() const {
        if (!item) return 0;
        auto it = media.find(*item);
        return it == media.end() ? 0 : it->second;
    }
    void notify() {
        if (!tick_) return;
        auto alive = alive_;
        clock_->post([this, alive] {
            if (*alive && tick_) tick_(position());
        });
    }
    // The next periodic call and the end of the item, from the position now.
    void reschedule() {
        tickTimer_.cancel();
        endTimer_.cancel();
        if (!playing_) return;
        auto alive = alive_;
        const double at = position();
        endTimer_ = clock_->postAfter(std::max(0.0, length() - at), [this, alive] {
            if (!*alive || !playing_) return;
            base_ = length();
            playing_ = false;
            reschedule();
            if (tick_) tick_(base_);
        });
        if (!tick_ || interval_ <= 0) return;
        const double next = (std::floor(at / interval_ + 1e-9) + 1) * interval_;
        if (next >= length()) return;
        tickTimer_ = clock_->postAfter(next - at, [this, alive] {
            if (!*alive || !playing_) return;
            reschedule();
            tick_(position());
        });
    }

    std::shared_ptr<ManualExecutor> clock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool playing_ = false;
    double base_ = 0;
    double since_ = 0;
    int generation_ = 0;
    double interval_ = 0;
    std::function<void(double)> tick_;
    TimerHandle tickTimer_;
    TimerHandle endTimer_;
};

}  // namespace murmelode::test
