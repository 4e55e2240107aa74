// Pictures of the menu-bar window in each of its states, written into the build
// folder to be looked at.

#include "Views/MenuBar/MenuBarView.h"
#include "Views/MenuBar/MenuBarWidgets.h"
#include "Views/MenuBar/RecordingCard.h"
#include "support/ScreenshotPalette.h"
#include "support/ViewHarness.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace murmelode;
using namespace murmelode::MenuBar;
using Status = Permissions::Status;

namespace {

// The folder is made on demand at each call. A failed mkpath goes unreported here and shows up as
// a failed save in shoot().
QString shotPath(const std::string& name) {
    QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
    return QStringLiteral(MURMELODE_SCREENSHOT_DIR "/") + QString::fromStdString(name) + QStringLiteral(".png");
}

class MenuBarShots : public test::ViewTest, public ::testing::WithParamInterface<Appearance> {
protected:
    // The appearance and palette must be in place before make() builds the view. The old palette
    // is read before it is replaced, so that the destructor can put it back.
    MenuBarShots() {
        Style::setAppearance(GetParam());
        saved_ = QApplication::palette();
        QApplication::setPalette(test::screenshotPalette(GetParam()));
    }
    // Both settings belong to the whole application, so leaving them changed would carry over into
    // tests that run later in the same process.
    ~MenuBarShots() override {
        QApplication::setPalette(saved_);
        Style::clearAppearanceOverride();
    }

    // The controller comes first because the view is built on it. The actions are left empty,
    // since these tests only look at the window.
    void make() {
        makeController();
        view = std::make_unique<MenuBarView>(controller, navigation, services(), MenuBarActions{});
        view->setAutoFillBackground(true);
        view->show();
        QApplication::processEvents();
    }

    // Saves the window's picture; true when it is 340 wide and not blank. Every
    // control shown lies whole inside the window.
    bool shoot(const std::string& name) {
        // Lets pending layout and paint events run, so that the geometry checked below matches the
        // state just set.
        QApplication::processEvents();
        for (QWidget* child : view->findChildren<QWidget*>()) {
            // Hidden children are skipped, because their geometry need not fit the current layout.
            if (!child->isVisibleTo(view.get())) continue;
            // Positions are relative to the direct parent, so they are mapped to the view first.
            // In a 340-wide view, a child at x 30 that is 312 wide would end at 342 and fail.
            QRect inView(child->mapTo(view.get(), QPoint(0, 0)), child->size());
            EXPECT_TRUE(view->rect().contains(inView))
                << name << ": " << child->objectName().toStdString() << " at " << inView.x() << "," << inView.y() << " "
                << inView.width() << "x" << inView.height();
        }
        QImage image = view->grab().toImage();
        std::string suffix = GetParam() == Appearance::dark ? "-dark" : "-light";
        // Saved before the width and blank checks, so a picture that fails those can still be
        // looked at.
        if (image.isNull() || !image.save(shotPath("menubar-" + name + suffix))) return false;
        // The image counts device pixels, so this check needs a scale factor of 1; at 2 the same
        // window would give 680.
        if (image.width() != MenuBarView::fixedWidth) return false;
        // A blank picture has one colour throughout, so one sampled pixel that differs from the
        // corner proves it isn't blank.
        QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                if (image.pixel(x, y) != first) return true;
        return false;
    }

    std::unique_ptr<MenuBarView> view;

private:
    QPalette saved_;
};

TEST_P(MenuBarShots, IdleBannersAndErrors) {
    make();
    permissions->microphone.set(Status::notAsked);
    permissions->screenRecording.set(Status::granted);
    zoom->isZoomRunning.set(true);
    zoom->isMeetingActive.set(true);
    EXPECT_TRUE(shoot("idle-banners"));

    permissions->microphone.set(Status::granted);
    zoom->isMeetingActive.set(false);
    EXPECT_TRUE(shoot("idle"));
    // Where the keyboard focus is shows as a ring.
    view->activateWindow();
    auto* option = view->findChild<QWidget*>(QStringLiteral("recordSystemAudio"));
    // The focus is given with the reason the Tab key would give, and cleared after the picture so
    // that the ring isn't in the later ones.
    option->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(shoot("idle-keyboard-focus"));
    option->clearFocus();
    // The switch's label keeps to one line in the 340-wide window, on or off.
    auto* microphone = view->findChild<MicrophoneSwitch*>(QStringLiteral("microphoneSwitch"));
    ASSERT_NE(microphone, nullptr);
    for (bool on : {true, false}) {
        settings->includeMicrophone.set(on);
        EXPECT_EQ(microphone->labelLines(microphone->width()), 1) << on;
        EXPECT_EQ(microphone->height(), microphone->heightForWidth(312));
        // A second check on the wrapping, by height: with a font 16 pixels high the switch may be
        // at most 32.
        EXPECT_LE(microphone->height(), 2 * QFontMetrics(Style::font(TextStyle::callout)).height());
    }

    controller->errorMessage.set(
        "Recording was interrupted: the audio device went away while the meeting was being "
        "recorded. Check that it is connected and start again.");
    EXPECT_TRUE(shoot("error"));
    controller->errorMessage.set("Murmelode can't record the screen: permission was refused.");
    controller->permissionProblem.set(true);
    EXPECT_TRUE(shoot("error-permissions"));
}

TEST_P(MenuBarShots, TheLiveCardInEachPhase) {
    make();
    permissions->microphone.set(Status::granted);
    permissions->screenRecording.set(Status::granted);

    // The closed gate holds the session in its start, so run() returns with the card still in the
    // starting phase.
    sessions.prepare = [](test::FakeCaptureSession& s) {
        s.startGate.close();
        s.description = "Zoom meeting window";
    };
    controller->startRecording(RecordingSource::zoom);
    run();
    EXPECT_TRUE(shoot("starting"));

    sessions.last()->startGate.open();
    run();
    // 754 seconds are 12 minutes and 34 seconds, which gives four different digits in the picture.
    exec->advanceBy(754.0);
    controller->meetingLevel.set(0.55f);
    controller->micLevel.set(0.3f);
    controller->isMutedInZoom.set(true);
    EXPECT_TRUE(shoot("zoom-muted-in-zoom"));

    controller->togglePause();
    EXPECT_TRUE(shoot("paused"));
    // Resumes, so that the discard question is pictured over a running recording.
    controller->togglePause();

    view->findChild<QPushButton*>("trashButton")->click();
    EXPECT_TRUE(shoot("discard-confirmation"));
    view->findChild<QPushButton*>("keepRecordingButton")->click();

    // Closed before the stop, so that the saving can't finish before the picture is taken.
    media->renderGate.close();
    controller->stopRecording();
    EXPECT_TRUE(shoot("stopping"));
    media->renderGate.open();
    finishEverything();

    // Without this the next session would get a closed start gate as well.
    sessions.prepare = nullptr;
    startRecording(RecordingSource::inPerson);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the time needs an hours part.
    exec->advanceBy(3725.0);
    controller->micLevel.set(0.8f);
    controller->toggleMicrophoneMute();
    EXPECT_TRUE(shoot("in-person-muted"));
}

TEST_P(MenuBarShots, RecentRowsWithTheSpinnerAndEachIndicator) {
    auto transcribed = writeReadyRecord("2025-03-02 10-00 Zoom Meeting");
    auto failed = writeReadyRecord("2025-03-03 11-30 In-Person Meeting");
    auto plain = writeReadyRecord("2025-03-04 08-15 Online Meeting");
    make();
    // The three records differ in what their rows show: a finished transcript with an overlong
    // title, a failed recording, and one with neither mark.
    transcribed.transcriptState = TranscriptState::done;
    transcribed.title = "Weekly planning with a title long enough to be cut off at the end";
    transcribed.duration = 3725;
    store->save(transcribed);
    failed.state = ProcessingState::failed;
    failed.source = RecordingSource::inPerson;
    failed.duration = 65;
    store->save(failed);
    plain.source = RecordingSource::systemAudio;
    plain.duration = 1800;
    store->save(plain);
    // One being saved: the spinner and its activity text.
    startRecording(RecordingSource::zoom);
    media->renderGate.close();
    controller->stopRecording();
    run();
    // Three written records and the one being saved, which is listed once its capture is over.
    ASSERT_EQ(view->recentRows().size(), 4u);
    EXPECT_TRUE(shoot("recent"));
    media->renderGate.open();
    finishEverything();
}

// The appearance also goes into the file name, so the two runs don't overwrite each other's
// pictures.
INSTANTIATE_TEST_SUITE_P(Appearances, MenuBarShots, ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
