// The player's controls over the model and the fake player on the test clock.

#include "Views/Library/PlayerView.h"

#include "Async/ManualExecutor.h"
#include "Views/Components/Symbols.h"
#include "Views/Library/VideoSurface.h"
#include "support/FakeMediaPlayer.h"
#include "support/QtTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace murmelode {
namespace {

using test::FakeMediaPlayer;

// Checks the player's buttons, slider and video surface against a PlayerModel whose fake player
// runs on a manual clock. A test builds the view on the model and, where it needs a known length,
// calls loaded(). Clicks, drags and keys then go through the view to the model and on to the fake,
// which records the seeks. Playback moves only when the test advances the clock, so positions can
// be compared with plain numbers. The labels show minutes and seconds, while the slider counts
// sliderStepsPerSecond steps to the second.
class PlayerViewTest : public ::testing::Test {
protected:
    PlayerViewTest() {
        // Widgets need a running QApplication, so it is set up before a test body builds a view.
        test::qtTestApp();
        auto player = std::make_unique<FakeMediaPlayer>(clock);
        // The model takes ownership below; this plain pointer stays valid as long as the model
        // lives.
        fake = player.get();
        // The fake finds a length of 60 seconds under this path, which must be entered before
        // load() asks for it. The test creates no file there.
        fake->media[file] = 60;
        model = std::make_unique<PlayerModel>(std::move(player));
    }
    // The length is known only once the clock has moved after load(); until then the view shows
    // 00:00.
    void loaded() {
        model->load(file);
        clock->advanceBy(1);
    }
    template <typename T>
    T* child(PlayerView& view, const char* name) {
        auto* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static std::string text(QLabel* label) { return label->text().toStdString(); }

    const std::filesystem::path file = "/library/Meeting/Meeting.m4a";
    std::shared_ptr<ManualExecutor> clock = std::make_shared<ManualExecutor>();
    FakeMediaPlayer* fake = nullptr;
    // Declared after the clock, so the model and the fake inside it are destroyed first.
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
    // Playback is paused at 10. Back by 15 would give -5 and stops at 0, four skips forward reach
    // 60, which is the whole length, and back from there gives 45.
    const Step steps[] = {{back, 0}, {forward, 15}, {forward, 30}, {forward, 45}, {forward, 60}, {back, 45}};
    play->click();  // paused, so the position stays where each skip puts it
    for (const Step& s : steps) {
        s.button->click();
        // Lets the queued seek finish without moving the time on.
        clock->runUntilIdle();
        EXPECT_DOUBLE_EQ(model->currentTime.get(), s.expected);
    }
    EXPECT_EQ(text(position), "00:45");

    // Playing to the end returns the button to play by itself.
    play->click();
    // From 45 only 15 seconds are left, so 20 runs past the end and the position has to stop at
    // 01:00.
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
    // The checks below compare with this count, so seeks made earlier do not matter.
    const auto seeksBefore = fake->seeks.size();

    // Marks the handle as held, as a mouse press on it would. While it is down, a position change
    // is reported as a drag.
    slider->setSliderDown(true);
    slider->setSliderPosition(40 * PlayerView::sliderStepsPerSecond);
    ASSERT_TRUE(view.scrubbing());
    EXPECT_DOUBLE_EQ(*view.scrubbing(), 40);
    EXPECT_EQ(text(position), "00:40");
    clock->advanceBy(1);  // playback goes on underneath; the drag keeps its place
    EXPECT_EQ(text(position), "00:40");
    EXPECT_EQ(slider->sliderPosition(), 40 * PlayerView::sliderStepsPerSecond);
    EXPECT_EQ(fake->seeks.size(), seeksBefore);
    // Played 2 seconds before the drag and 1 during it, so the model is near 3 while the label
    // shows 40.
    EXPECT_NEAR(model->currentTime.get(), 3, 0.3);

    // The release turns the drag's position into one seek and ends the scrubbing, after which the
    // label follows playback again.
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
    // The handle was never moved, so there is no dragged position to seek to.
    slider->setSliderDown(false);
    EXPECT_EQ(fake->seeks.size(), seeksBefore + 1);

    // Keys and clicks on the groove are no drag: they seek at once and the
    // handle stays where they put it.
    model->toggle();
    clock->runUntilIdle();
    // Paused at about 41, so a page of 15 seconds lands at 56 and playback cannot shift the
    // result.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);  // 15 s on
    ASSERT_EQ(fake->seeks.size(), seeksBefore + 2);
    EXPECT_NEAR(fake->seeks.back(), 56, 0.3);
    clock->runUntilIdle();
    EXPECT_EQ(text(position), "00:56");
    EXPECT_EQ(slider->value(),
              static_cast<int>(std::lround(model->currentTime.get() * PlayerView::sliderStepsPerSecond)));
}

// Where on the slider's track the handle's centre stands for `seconds`.
QPoint trackPoint(QSlider* slider, double seconds) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    // The option carries no slider position. That is enough here, because only the handle's width
    // is used and not its place.
    const QRect groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The handle stays inside the groove, so its centre travels the groove's width less one
    // handle. With a groove of 600 from x = 0 and a handle of 20, the span is 580, and 30 of 60
    // seconds gives 10 + 290 = 300.
    const int span = groove.width() - handle.width();
    const int x = groove.x() + handle.width() / 2 +
                  static_cast<int>(
                      std::lround(span * seconds * PlayerView::sliderStepsPerSecond / std::max(1, slider->maximum())));
    return {x, groove.center().y()};
}

TEST_F(PlayerViewTest, AClickOnTheTrackJumpsToThePointClicked) {
    PlayerView view(*model, false);
    view.resize(700, 80);
    view.show();
    auto* slider = child<QSlider>(view, "positionSlider");
    auto* position = child<QLabel>(view, "positionLabel");
    loaded();
    // Keeps a second at about three pixels or more, so rounding to whole pixels stays within the
    // tolerance of 1.0 below.
    ASSERT_GT(slider->width(), 200);
    // Far from one page (15 s) away from where the handle stands, both ways.
    const double targets[] = {45, 6, 52};
    // Page steps would give other results: 15 instead of 45 from the start, 30 instead of 6 from
    // 45, and 21 instead of 52 from 6.
    for (const double target : targets) {
        SCOPED_TRACE(target);
        const auto seeksBefore = fake->seeks.size();
        QTest::mouseClick(slider, Qt::LeftButton, {}, trackPoint(slider, target));
        clock->runUntilIdle();
        // Exactly one seek for press and release together: the release of a plain click must not
        // add a second.
        ASSERT_EQ(fake->seeks.size(), seeksBefore + 1);
        EXPECT_NEAR(fake->seeks.back(), target, 1.0);
        EXPECT_NEAR(model->currentTime.get(), target, 1.0);
        EXPECT_FALSE(view.scrubbing());
        EXPECT_FALSE(model->isPlaying.get());  // paused stays paused
        EXPECT_EQ(text(position).substr(0, 3), "00:");
        EXPECT_EQ(slider->value(),
                  static_cast<int>(std::lround(model->currentTime.get() * PlayerView::sliderStepsPerSecond)));
    }

    // Pressed on the track and dragged on: the drag goes from the point pressed,
    // and the release seeks where it ends, playing on.
    model->toggle();
    clock->runUntilIdle();
    QTest::mousePress(slider, Qt::LeftButton, {}, trackPoint(slider, 20));
    EXPECT_NEAR(model->currentTime.get(), 20, 1.0);
    // A move event names no button of its own and lists the left one as held, as Qt reports a
    // drag.
    QMouseEvent move(QEvent::MouseMove, trackPoint(slider, 30), slider->mapToGlobal(trackPoint(slider, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(view.scrubbing());
    EXPECT_NEAR(*view.scrubbing(), 30, 1.0);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, trackPoint(slider, 30));
    EXPECT_FALSE(view.scrubbing());
    EXPECT_NEAR(model->currentTime.get(), 30, 1.0);
    EXPECT_TRUE(model->isPlaying.get());
}

TEST_F(PlayerViewTest, AVideoRecordingGetsTheSurfaceOnItsPlayer) {
    PlayerView view(*model, true);
    VideoSurface* surface = view.videoSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("videoSurface")), surface);
    // The surface must show the very player the model drives, or the controls and the picture
    // would part.
    EXPECT_EQ(surface->player(), &model->player());
    EXPECT_GE(surface->minimumHeight(), 280);
    EXPECT_EQ(surface->sizeHint().height(), 380);
}

}  // namespace
}  // namespace murmelode
