/*
 * Renders the library window in six situations, each in light and dark, and saves every picture as
 * a PNG for a person to look at. No picture is compared with a reference; a test fails when saving
 * fails or when one of its few checks on widgets does. Each test writes its recordings, sets the
 * selection and any activity, and only then opens the window, so that the first showing already
 * has the final state.
 */
#include "ViewsLibrary/LibraryWindowFixture.h"
#include "support/ScreenshotPalette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

using namespace murmelode;
using namespace murmelode::test;

namespace {

// The PNGs go to the build folder, to be looked at.
bool shoot(QWidget& window, const std::string& name) {
    // Creates missing parent folders too and is content with an existing one. Its result is not
    // checked here because a missing folder makes the save below return false.
    QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
    QImage image = window.grab().toImage();
    return !image.isNull() &&
           image.save(QStringLiteral(MURMELODE_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png");
}

// Appearance and palette belong to the whole application, so they are set before a test body opens
// its window and put back after that window is gone.
class LibraryShotTest : public LibraryWindowTest, public ::testing::WithParamInterface<Appearance> {
protected:
    LibraryShotTest() {
        Style::setAppearance(GetParam());
        saved_ = QApplication::palette();
        QApplication::setPalette(test::screenshotPalette(GetParam()));
    }
    ~LibraryShotTest() override {
        QApplication::setPalette(saved_);
        Style::clearAppearanceOverride();
    }
    // Builds names such as "library-empty-dark". The state must be unique among the tests, or one
    // picture overwrites another.
    std::string name(const std::string& state) const {
        return "library-" + state + (GetParam() == Appearance::dark ? "-dark" : "-light");
    }

private:
    QPalette saved_;
};

TEST_P(LibraryShotTest, EmptyLibrary) {
    auto window = openWindow();
    EXPECT_TRUE(shoot(*window, name("empty")));
}

TEST_P(LibraryShotTest, ListWithSpinnerAndTranscriptMarks) {
    auto t = transcript({{"Speaker 1", "Let’s start with the roadmap for the next quarter."},
                         {"Speaker 2", "Sounds good. I have three items."},
                         {"Speaker 1", "Go ahead."}},
                        {{"Speaker 1", "Dana"}});
    add("Kick-off with the design agency", 50, t, RecordingSource::inPerson);
    add("Customer interview – Acme", 30, std::nullopt, RecordingSource::systemAudio);
    auto busy = add("Weekly sync", 6, t, RecordingSource::zoom);
    auto ready = add("Quarterly planning", 2, t, RecordingSource::zoom);
    // Edits the record as the store holds it now and saves it; the local value "ready" keeps its
    // old fields, and only its id is used afterwards.
    change(ready, [](Recording& r) {
        r.hasVideo = true;
        r.driveSyncedAt = r.startedAt;
    });
    // An activity needs a controller, which openWindow would otherwise create only later. The
    // activity is on "Weekly sync" while another recording is selected, so the spinner appears in
    // the list and not as the detail pane's activity.
    makeController();
    controller->setActivity(busy.id, "Copying to Google Drive…");
    selection.selected.set(ready.id);
    auto window = openWindow();
    EXPECT_TRUE(shoot(*window, name("list")));
}

TEST_P(LibraryShotTest, ReadyRecording) {
    add("Older meeting", 30);
    auto ready = add("Design review", 2, transcript({{"Speaker 1", "Hello."}}));
    selection.selected.set(ready.id);
    auto window = openWindow();
    EXPECT_TRUE(shoot(*window, name("ready")));
}

TEST_P(LibraryShotTest, FailedRecordingWithItsBanner) {
    auto failed = add("Board meeting", 2);
    // The banner needs an error text and no activity on the recording, so none is set here.
    change(failed, [](Recording& r) {
        r.state = ProcessingState::failed;
        r.mediaFileName.reset();
        r.lastError =
            "No audio was captured. Check that Murmelode has microphone and screen & system audio "
            "permissions.";
    });
    selection.selected.set(failed.id);
    auto window = openWindow();
    EXPECT_TRUE(find<QWidget>(window.get(), "errorBanner")->isVisible());
    EXPECT_TRUE(shoot(*window, name("failed")));
}

TEST_P(LibraryShotTest, RecordingBeingProcessed) {
    auto r = add("All hands", 1);
    // The controller's start-up is over before the record says it is being saved.
    makeController();
    run();
    change(r, [](Recording& x) { x.state = ProcessingState::processing; });
    // The saved state alone doesn't fill the activity row; its text comes from the activity set
    // here.
    controller->setActivity(r.id, "Saving recording…");
    selection.selected.set(r.id);
    auto window = openWindow();
    EXPECT_TRUE(find<QWidget>(window.get(), "activityRow")->isVisible());
    EXPECT_TRUE(shoot(*window, name("processing")));
}

// The narrowest window: every status chip inside it; a title with line breaks on one line.
TEST_P(LibraryShotTest, MinimumWidthWithAMultiLineTitle) {
    auto t = transcript({{"Speaker 1", "Hello."}});
    add("Agenda:\n1. Budget\n2. Hiring", 30, t, RecordingSource::inPerson);
    auto ready = add("Quarterly planning with the whole product team", 2, t, RecordingSource::zoom);
    // Combines a failure, a Drive sync and a video with the finished transcript, so that all four
    // chips compete for the narrow width at once.
    change(ready, [](Recording& r) {
        r.hasVideo = true;
        r.driveSyncedAt = r.startedAt;
        r.state = ProcessingState::failed;
        r.lastError = "The video could not be written.";
    });
    selection.selected.set(ready.id);
    auto window = openWindow();
    window->resize(LibraryWindow::minimumWidth, LibraryWindow::minimumHeight);
    // Lets the pending layout work from the resize happen before positions are measured.
    QCoreApplication::processEvents();
    auto* chips = find<QWidget>(window.get(), "statusChips");
    ASSERT_NE(chips, nullptr);
    int shown = 0;
    // Looks at direct children only, so that widgets inside a chip are not counted as chips.
    for (auto* chip : chips->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!chip->isVisible()) continue;
        ++shown;
        // A chip's position is relative to its parent, so it is converted to window coordinates
        // before the comparison.
        QRect inWindow(chip->mapTo(window.get(), QPoint(0, 0)), chip->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << "chip at x " << inWindow.x() << ", " << inWindow.width()
                                                       << " wide, in a window " << window->width() << " wide";
        EXPECT_GE(chip->width(), chip->sizeHint().width());  // whole, not squeezed
    }
    // Also guards the loop above, which would pass without checking anything if no chip were
    // visible.
    EXPECT_EQ(shown, 4);  // Failed, Transcript, Drive, Video
    // The list's row shows the first line and an ellipsis, the tooltip the whole title.
    auto* model = window->model();
    // Row 0 is the recording from 2 hours ago, so the one from 30 hours ago is row 1.
    auto agenda = model->index(1);
    EXPECT_EQ(agenda.data(Qt::ToolTipRole).toString(), QStringLiteral("Agenda:\n1. Budget\n2. Hiring"));
    EXPECT_TRUE(shoot(*window, name("minimum-width")));
}

// Runs each of the six tests once per appearance, which gives twelve pictures.
INSTANTIATE_TEST_SUITE_P(Appearances, LibraryShotTest, ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
