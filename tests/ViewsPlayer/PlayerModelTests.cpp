/*
 * Runs PlayerModel against a FakeMediaPlayer that shares a ManualExecutor with the test, so
 * playback, length lookup and observer calls advance with that clock and not with real time.
 * Commands go in through the model; results are read from its observable values and from the
 * fake's record of seeks, items and observers. Checks made before the clock moves show what a
 * command does at once, and those made after it show what the player reports later. Tests that
 * need a known length must load the file and let the clock run first. The last test calls
 * playerControls directly, without a player.
 */
#include "Views/Library/PlayerModel.h"

#include "Async/ManualExecutor.h"
#include "support/FakeMediaPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace murmelode {
namespace {

using test::FakeMediaPlayer;

// The model owns the player, while `fake` is a plain pointer to the same object, so the two must
// be replaced together. `clock` is declared before `model` and therefore outlives it on
// destruction.
class PlayerModelTest : public ::testing::Test {
protected:
    PlayerModelTest() {
        auto player = std::make_unique<FakeMediaPlayer>(clock);
        // Taken before the move, after which `player` is null.
        fake = player.get();
        // Lengths in seconds by path. A path without an entry plays the part of an unreadable
        // file.
        fake->media[file] = 60;
        fake->media[other] = 30;
        model = std::make_unique<PlayerModel>(std::move(player));
    }
    // Loads the minute-long file and waits until its duration is known.
    void loadAndSettle() {
        // The length comes through the executor, not from load() itself. One second is ample, as
        // 0.2 is already enough in the first test.
        model->load(file);
        clock->advanceBy(1);
    }
    // Paused at `seconds`, as a seek and an observer call leave it.
    void pausedAt(double seconds) {
        // The seek sets the model's time at once; running the executor until idle then delivers
        // the pending observer call without moving playback on.
        model->seek(seconds, false);
        clock->runUntilIdle();
    }

    const std::filesystem::path file = "/library/Meeting/Meeting.m4a";
    const std::filesystem::path other = "/library/Other/Other.m4a";
    std::shared_ptr<ManualExecutor> clock = std::make_shared<ManualExecutor>();
    FakeMediaPlayer* fake = nullptr;
    std::unique_ptr<PlayerModel> model;
};

TEST_F(PlayerModelTest, StartsEmptyAndLoadFillsTheDurationLater) {
    EXPECT_EQ(model->currentTime(), 0);
    EXPECT_EQ(model->duration(), 0);
    EXPECT_FALSE(model->isPlaying());
    EXPECT_FALSE(model->loadedURL());
    EXPECT_FALSE(model->hasObserver());
    EXPECT_FALSE(fake->item);

    model->load(file);
    EXPECT_EQ(fake->item, file);
    EXPECT_EQ(model->loadedURL(), file);
    EXPECT_TRUE(model->hasObserver());
    EXPECT_EQ(model->duration(), 0);  // not awaited
    // Item, URL and observer were in place as soon as load() returned; the length needs the clock
    // to move.
    clock->advanceBy(0.2);
    EXPECT_EQ(model->duration(), 60);
}

TEST_F(PlayerModelTest, ToggleRestartsOnlyWithinTheLastFifthOfASecond) {
    struct Case {
        double pausedAt;
        double startsFrom;
    };
    // With a length of 60 the restart zone begins at 59.8, that point included. 59.7 leaves 0.3
    // seconds, so playback goes on from there.
    const Case cases[] = {
        {59.9, 0}, {59.8, 0}, {60, 0}, {59.7, 59.7}, {30, 30}, {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pausedAt);
        auto player = std::make_unique<FakeMediaPlayer>(clock);
        // A new player and model per case keep the previous case's position and play state out.
        // `fake` is repointed first, and the old player goes away when `model` is assigned.
        fake = player.get();
        fake->media[file] = 60;
        model = std::make_unique<PlayerModel>(std::move(player));
        loadAndSettle();
        pausedAt(c.pausedAt);
        model->toggle();
        EXPECT_TRUE(model->isPlaying());
        EXPECT_DOUBLE_EQ(model->currentTime(), c.startsFrom);
        EXPECT_DOUBLE_EQ(fake->position(), c.startsFrom);
    }
}

TEST_F(PlayerModelTest, PlayingToTheEndPausesThereAndTheNextToggleRestarts) {
    loadAndSettle();
    pausedAt(58);
    model->toggle();
    clock->advanceBy(1);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->currentTime(), 59, 1e-9);
    // 59 plus 5 would be 64, but the player stops at the end, so the time must read exactly 60.
    clock->advanceBy(5);
    EXPECT_FALSE(model->isPlaying());  // the observer saw the rate drop at the end
    EXPECT_DOUBLE_EQ(model->currentTime(), 60);

    model->toggle();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(model->currentTime(), 0);
    clock->advanceBy(0.5);
    EXPECT_NEAR(model->currentTime(), 0.5, 1e-9);

    model->toggle();
    EXPECT_FALSE(model->isPlaying());
    EXPECT_EQ(fake->rate(), 0);
}

TEST_F(PlayerModelTest, WithTheDurationStillZeroToggleNeverRestartsAndSkipsGoToZero) {
    // Set before load(), so that the lookup started there already uses the long delay.
    fake->durationDelay = 100;  // the length stays unknown for the whole test
    model->load(file);
    pausedAt(40);
    // A length of 0 is also the upper bound of a skip: 40 + 15 is limited to the range 0 to 0 and
    // gives 0. The seek after each check restores 40 for the next amount.
    for (double amount : {15.0, -15.0, 0.0, 100.0}) {
        model->skip(amount);
        EXPECT_EQ(model->currentTime(), 0) << amount;
        model->seek(40, false);
    }
    // 40 lies past a length of 0, so a bare "near the end" comparison would restart here. An
    // unknown length must not count as the end.
    model->toggle();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_EQ(model->currentTime(), 40);
}

TEST_F(PlayerModelTest, SkipsStayWithinZeroAndTheDuration) {
    struct Case {
        double from;
        double amount;
        double to;
    };
    // The sum is limited to 0 and the length: 10 - 15 gives 0, and 55 + 15 gives 60. Infinite
    // amounts land on the nearest bound, while NaN, which has no order, must give 0.
    const Case cases[] = {
        {10, -15, 0},   {55, 15, 60},  {20, 15, 35},  {20, -15, 5}, {60, 15, 60},
        {0, -15, 0},    {45, 15, 60},  {12.5, 0, 12.5},
        {20, std::numeric_limits<double>::quiet_NaN(), 0},
        {20, std::numeric_limits<double>::infinity(), 60},
        {20, -std::numeric_limits<double>::infinity(), 0},
    };
    loadAndSettle();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.amount);
        pausedAt(c.from);
        model->skip(c.amount);
        EXPECT_DOUBLE_EQ(model->currentTime(), c.to);
        // The player must receive the limited target too, not the raw sum.
        EXPECT_DOUBLE_EQ(fake->seeks.back(), c.to);
        EXPECT_FALSE(model->isPlaying());
    }
    // Playing stays playing.
    pausedAt(20);
    model->toggle();
    model->skip(15);
    clock->runUntilIdle();
    EXPECT_TRUE(model->isPlaying());
    EXPECT_DOUBLE_EQ(model->currentTime(), 35);
}

TEST_F(PlayerModelTest, AFileThatCannotBeReadLeavesTheDurationAtZero) {
    model->load("/library/Broken/Broken.m4a");
    clock->advanceBy(1);
    EXPECT_EQ(model->duration(), 0);
    auto controls = playerControls(model->currentTime(), model->duration(), model->isPlaying(), std::nullopt);
    // A maximum of 1 keeps the slider's range from being empty when the length is 0.
    EXPECT_EQ(controls.sliderMaximum, 1);
    EXPECT_EQ(controls.durationText, "00:00");
}

TEST_F(PlayerModelTest, LoadingTheSameFileAgainChangesNothingAndAnotherFileKeepsTheState) {
    loadAndSettle();
    pausedAt(12);
    // Remembered so that loading the same file can be shown to add no seek, which would move the
    // listener away from second 12.
    const auto seeks = fake->seeks.size();

    model->load(file);
    clock->advanceBy(1);
    EXPECT_EQ(fake->itemsReplaced, 1);
    EXPECT_EQ(fake->seeks.size(), seeks);
    EXPECT_EQ(model->currentTime(), 12);
    EXPECT_EQ(model->duration(), 60);

    // Another file: a new item, the same observer, nothing reset until the player says so.
    model->load(other);
    EXPECT_EQ(fake->itemsReplaced, 2);
    EXPECT_EQ(fake->observersAdded, 1);
    EXPECT_EQ(model->loadedURL(), other);
    EXPECT_EQ(model->duration(), 60);
    clock->advanceBy(1);
    EXPECT_EQ(model->duration(), 30);
    EXPECT_EQ(model->currentTime(), 12);
}

TEST_F(PlayerModelTest, ASeekThatAlsoPlaysSetsTimeAndPlayingAtOnce) {
    loadAndSettle();
    int playingChanges = 0;
    auto c = model->isPlaying.observe([&] { ++playingChanges; });
    model->seek(12.5, true);
    EXPECT_EQ(model->currentTime(), 12.5);
    EXPECT_TRUE(model->isPlaying());  // before any observer call
    EXPECT_EQ(playingChanges, 1);
    EXPECT_EQ(fake->seeks.back(), 12.5);
    clock->advanceBy(1);
    EXPECT_TRUE(model->isPlaying());
    EXPECT_NEAR(model->currentTime(), 13.5, 1e-9);
    // Still one change: observer calls that repeat the current value do not notify again.
    EXPECT_EQ(playingChanges, 1);

    // Not clamped by the model; a non-finite target counts as 0.
    model->seek(75, false);
    EXPECT_EQ(model->currentTime(), 75);
    model->seek(std::nan(""), false);
    EXPECT_EQ(model->currentTime(), 0);
    EXPECT_EQ(fake->seeks.back(), 0);
}

TEST_F(PlayerModelTest, PlayingUpdatesFourTimesASecondAndAPausedPlayerNotifiesNothing) {
    loadAndSettle();
    int timeChanges = 0;
    auto c = model->currentTime.observe([&] { ++timeChanges; });
    model->toggle();
    clock->advanceBy(2);
    // Two seconds at four updates each make 8.
    EXPECT_EQ(timeChanges, 8);
    EXPECT_NEAR(model->currentTime(), 2, 1e-9);
    model->toggle();
    clock->runUntilIdle();
    // Reset after the pause has settled, so that an update caused by pausing itself is not
    // counted.
    timeChanges = 0;
    clock->advanceBy(10);
    EXPECT_EQ(timeChanges, 0);
    EXPECT_FALSE(model->isPlaying());
}

TEST_F(PlayerModelTest, ScrubbingShowsTheDragAndSeeksOnRelease) {
    struct Case {
        bool playing;
    };
    // Both rounds share one model, and the second load() of the same file changes nothing. The
    // playing round therefore has to end with a toggle, or the paused round would start while
    // playing.
    for (const Case& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.playing);
        loadAndSettle();
        pausedAt(5);
        if (c.playing) model->toggle();
        PlayerScrub scrub;
        scrub.began();
        // Pressing the slider alone gives no position; the first move does. Until then the display
        // keeps following the model.
        EXPECT_FALSE(scrub.position());
        scrub.moved(20);
        scrub.moved(30);
        clock->advanceBy(1);
        const auto seeks = fake->seeks.size();
        auto shown = playerControls(model->currentTime(), model->duration(), model->isPlaying(), scrub.position());
        EXPECT_EQ(shown.positionText, "00:30");
        EXPECT_EQ(shown.sliderValue, 30);
        // Playing from 5 for one second gives 6, while the display stays on the dragged 30.
        EXPECT_DOUBLE_EQ(model->currentTime(), c.playing ? 6 : 5);  // the model follows playback underneath
        EXPECT_EQ(fake->seeks.size(), seeks);

        scrub.released(*model);
        EXPECT_FALSE(scrub.position());
        EXPECT_EQ(model->currentTime(), 30);
        EXPECT_EQ(fake->seeks.back(), 30);
        clock->advanceBy(1);
        EXPECT_EQ(model->isPlaying(), c.playing);
        EXPECT_DOUBLE_EQ(model->currentTime(), c.playing ? 31 : 30);

        // A release without a drag changes nothing.
        scrub.released(*model);
        // One more than during the drag: the first release made the single seek, and the second
        // found no position to seek to.
        EXPECT_EQ(fake->seeks.size(), seeks + 1);
        if (c.playing) model->toggle();
    }
}

TEST(PlayerControlsTest, SymbolsLabelsAndSliderRange) {
    struct Case {
        double time;
        double duration;
        bool playing;
        // Empty means no drag, and `time` is shown instead.
        std::optional<double> scrub;
        const char* symbol;
        const char* position;
        const char* length;
        double value;
        double maximum;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Times are cut to whole seconds, not rounded: 65.9 shows 01:05. Hours appear from 3600 on, so
    // 3725 is 1:02:05. A drag to 90 replaces the time 10 in both text and slider, non-finite input
    // counts as 0, and a length of 0.5 still gives a maximum of 1.
    const Case cases[] = {
        {0, 0, false, {}, "play.circle.fill", "00:00", "00:00", 0, 1},
        {0.4, 0.5, true, {}, "pause.circle.fill", "00:00", "00:00", 0.4, 1},
        {65.9, 3725, true, {}, "pause.circle.fill", "01:05", "1:02:05", 65.9, 3725},
        {10, 120, false, 90.0, "play.circle.fill", "01:30", "02:00", 90, 120},
        {nan, inf, false, {}, "play.circle.fill", "00:00", "00:00", 0, 1},
        {3599.9, 3600, false, {}, "play.circle.fill", "59:59", "1:00:00", 3599.9, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        auto controls = playerControls(c.time, c.duration, c.playing, c.scrub);
        EXPECT_EQ(controls.playSymbol, c.symbol);
        EXPECT_EQ(controls.positionText, c.position);
        EXPECT_EQ(controls.durationText, c.length);
        EXPECT_DOUBLE_EQ(controls.sliderValue, c.value);
        EXPECT_DOUBLE_EQ(controls.sliderMaximum, c.maximum);
    }
}

}  // namespace
}  // namespace murmelode
