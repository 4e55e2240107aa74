// The player's controls over the model and the fake player on the test clock.

#include "Views/Library/PlayerView.h"

#include "Async/ManualExecutor.h"
#include "Views/Components/Symbols.h"
#include "Views/Library/VideoSurface.h"
#include "support/FakeMediaPlayer.h"
#include "support/QtTestApp.h"

#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace murmelode {
namespace {

using test::FakeMediaPlayer;

// Puts a PlayerModel on a fake player whose time comes from the manual clock, so playback moves
// when a test advances it. Each test builds its view as a local, so the view goes before the model
// it refers to.
class PlayerViewTest : public ::testing::Test {
protected:
    PlayerViewTest() {
        test::qtTestApp();
        auto player = std::make_unique<FakeMediaPlayer>(clock);
        // The model takes ownership below; this pointer stays usable for looking at the seeks as
        // long as the model lives.
        fake = player.get();
        // The file's length in seconds, registered before a test loads it.
        fake->media[file] = 60;
        model = std::make_unique<PlayerModel>(std::move(player));
    }
    void loaded() {
        model->load(file);
        // Gives the load time to report the length; nothing plays yet, so the position stays at 0.
        clock->advanceBy(1);
    }
    template <typename T>
    T* child(PlayerView& view, const char* name) {
        auto* found = view.findChild<T*>(QString::fromLatin1(name));
        // Not an ASSERT, which needs a void function: a missing child fails the test here and the
        // caller gets null.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static std::string text(QLabel* label) { return label->text().toStdString(); }

    const std::filesystem::path file = "/library/Meeting/Meeting.m4a";
    std::shared_ptr<ManualExecutor> clock = std::make_shared<ManualExecutor>();
    FakeMediaPlayer* fake = nullptr;
    std::unique_ptr<PlayerModel> model;
};

TEST_F(PlayerViewTest, TheButtonsPlayPauseAndSkipWithinTheFile) {
    PlayerView view(*model, false);
    auto* play = child<QToolButton>(view, "playPauseButton");
    auto* back = child<QToolButton>(view, "skipBackButton");
    auto* forward = child<QToolButton>(view, "skipForwardButton");
    auto* position = child<QLabel>(view, "positionLabel");
    auto* duration = child<QLabel>(view, "durationLabel");
    auto* slider = child<QSlider>(view, "positionSlider");
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("videoSurface")), nullptr);
    EXPECT_EQ(view.videoSurface(), nullptr);

    // Before the length is known: 0 … 1 and every skip goes to 0.
    EXPECT_EQ(text(duration), "00:00");
    EXPECT_EQ(slider->maximum(), PlayerView::sliderStepsPerSecond);
    loaded();
    EXPECT_EQ(text(duration), "01:00");
    EXPECT_EQ(slider->maximum(), 60 * PlayerView::sliderStepsPerSecond);
    EXPECT_EQ(Symbols::nameOf(play), "play.circle.fill");

    play->click();
    EXPECT_EQ(Symbols::nameOf(play), "pause.circle.fill");
    clock->advanceBy(10);
    EXPECT_EQ(text(position), "00:10");
    EXPECT_EQ(slider->value(), 10 * PlayerView::sliderStepsPerSecond);

    struct Step {
        QToolButton* button;
        double expected;
    };
    // A skip is 15 seconds and stops at the start: from 10, back would give -5 and lands on 0.
    // Four skips forward then reach exactly 60, the end of the file, and one back gives 45.
    const Step steps[] = {{back, 0}, {forward, 15}, {forward, 30}, {forward, 45}, {forward, 60}, {back, 45}};
    play->click();  // paused, so the position stays where each skip puts it
    for (const Step& s : steps) {
        s.button->click();
        clock->runUntilIdle();
        EXPECT_DOUBLE_EQ(model->currentTime.get(), s.expected);
    }
    EXPECT_EQ(text(position), "00:45");

    // Playing to the end returns the button to play by itself.
    play->click();
    // Just 15 of these 20 seconds are left after 45, so the end is reached and the position rests
    // at 60.
    clock->advanceBy(20);
    EXPECT_FALSE(model->isPlaying.get());
    EXPECT_EQ(Symbols::nameOf(play), "play.circle.fill");
    EXPECT_EQ(text(position), "01:00");
}

TEST_F(PlayerViewTest, ADragShowsItsPositionAndSeeksOnlyOnRelease) {
    PlayerView view(*model, false);
    auto* slider = child<QSlider>(view, "positionSlider");
    auto* position = child<QLabel>(view, "positionLabel");
    loaded();
    model->toggle();
    clock->advanceBy(2);
    const auto seeksBefore = fake->seeks.size();

    // Pressing comes before moving, because QSlider reports a move as a drag only while the handle
    // is down.
    slider->setSliderDown(true);
    slider->setSliderPosition(40 * PlayerView::sliderStepsPerSecond);
    ASSERT_TRUE(view.scrubbing());
    EXPECT_DOUBLE_EQ(*view.scrubbing(), 40);
    EXPECT_EQ(text(position), "00:40");
    clock->advanceBy(1);  // playback goes on underneath; the drag keeps its place
    EXPECT_EQ(text(position), "00:40");
    EXPECT_EQ(slider->sliderPosition(), 40 * PlayerView::sliderStepsPerSecond);
    EXPECT_EQ(fake->seeks.size(), seeksBefore);
    // The 2 seconds before the drag plus the 1 during it: the model keeps the true position while
    // the view shows 40.
    EXPECT_NEAR(model->currentTime.get(), 3, 0.3);

    slider->setSliderDown(false);
    EXPECT_FALSE(view.scrubbing());
    ASSERT_EQ(fake->seeks.size(), seeksBefore + 1);
    EXPECT_DOUBLE_EQ(fake->seeks.back(), 40);
    EXPECT_DOUBLE_EQ(model->currentTime.get(), 40);
    EXPECT_TRUE(model->isPlaying.get());  // playing before, playing after
    clock->advanceBy(1);
    EXPECT_EQ(text(position), "00:41");

    // A release without a drag changes nothing.
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    EXPECT_EQ(fake->seeks.size(), seeksBefore + 1);

    // Keys and clicks on the groove are no drag: they seek at once and the
    // handle stays where they put it.
    model->toggle();
    clock->runUntilIdle();
    // The model stands at 41 and is paused, so one page step of 15 seconds asks for 56. This is
    // the second seek after the baseline, following the one from the drag.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);  // 15 s on
    ASSERT_EQ(fake->seeks.size(), seeksBefore + 2);
    EXPECT_NEAR(fake->seeks.back(), 56, 0.3);
    clock->runUntilIdle();
    EXPECT_EQ(text(position), "00:56");
    // Times can fall between slider steps, so the handle is expected at the nearest one.
    EXPECT_EQ(slider->value(),
              static_cast<int>(std::lround(model->currentTime.get() * PlayerView::sliderStepsPerSecond)));
}

TEST_F(PlayerViewTest, AVideoRecordingGetsTheSurfaceOnItsPlayer) {
    PlayerView view(*model, true);
    VideoSurface* surface = view.videoSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("videoSurface")), surface);
    // Compares addresses: the picture has to come from the very player the model controls, or the
    // buttons would steer another one.
    EXPECT_EQ(surface->player(), &model->player());
    EXPECT_GE(surface->minimumHeight(), 280);
    EXPECT_EQ(surface->sizeHint().height(), 380);
}

}  // namespace
}  // namespace murmelode
