#include "ViewsLibrary/LibraryWindowFixture.h"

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
    QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
    QImage image = window.grab().toImage();
    return !image.isNull() &&
           image.save(QStringLiteral(MURMELODE_SCREENSHOT_DIR "/") + QString::fromStdString(name) + ".png");
}

QPalette paletteFor(Appearance a) {
    QPalette p;
    bool dark = a == Appearance::dark;
    p.setColor(QPalette::Window, dark ? QColor(40, 40, 42) : QColor(246, 246, 246));
    p.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(28, 28, 30));
    p.setColor(QPalette::Base, dark ? QColor(30, 30, 32) : Qt::white);
    p.setColor(QPalette::Text, p.color(QPalette::WindowText));
    p.setColor(QPalette::Button, dark ? QColor(58, 58, 60) : QColor(236, 236, 236));
    p.setColor(QPalette::ButtonText, p.color(QPalette::WindowText));
    p.setColor(QPalette::Highlight, QColor(0, 122, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, dark ? QColor(140, 140, 145) : QColor(150, 150, 155));
    return p;
}

class LibraryShotTest : public LibraryWindowTest, public ::testing::WithParamInterface<Appearance> {
protected:
    LibraryShotTest() {
        Style::setAppearance(GetParam());
        saved_ = QApplication::palette();
        QApplication::setPalette(paletteFor(GetParam()));
    }
    ~LibraryShotTest() override {
        QApplication::setPalette(saved_);
        Style::clearAppearanceOverride();
    }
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
    change(ready, [](Recording& r) {
        r.hasVideo = true;
        r.driveSyncedAt = r.startedAt;
    });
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
    change(r, [](Recording& x) { x.state = ProcessingState::processing; });
    makeController();
    controller->setActivity(r.id, "Saving recording…");
    selection.selected.set(r.id);
    auto window = openWindow();
    EXPECT_TRUE(find<QWidget>(window.get(), "activityRow")->isVisible());
    EXPECT_TRUE(shoot(*window, name("processing")));
}

INSTANTIATE_TEST_SUITE_P(Appearances, LibraryShotTest, ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
