/*
 * Renders the components and the application's windows in light and dark and saves the pictures as
 * PNGs. The automatic checks are coarse: shoot() wants a saved picture with more than one colour,
 * and the windows must have fixed sizes; nothing is compared with a reference picture. Animations,
 * appearance and the application palette are shared state, so they are set before the widgets are
 * built and put back afterwards. ScreenshotTest does this in its fixture, WindowShotTest in the
 * test body.
 */
#include "Core/LibrarySelection.h"
#include "support/ScreenshotPalette.h"
#include "Core/SettingsNavigation.h"
#include "Views/Components/AppGlyph.h"
#include "Views/Components/Components.h"
#include "Views/Components/StatusChips.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "Views/Library/LibraryWindow.h"
#include "Views/Settings/SettingsWindow.h"
#include "support/ControllerHarness.h"
#include "support/FakeDesktopActions.h"
#include "support/FakeDialogs.h"
#include "support/QtTestApp.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

using namespace murmelode;

namespace {

// The PNGs go to the build folder, to be looked at.
QString shotPath(const std::string& name) {
    // mkpath creates missing parents and also succeeds when the folder exists, so it can run for
    // each shot.
    QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
    // The macro must be a string literal, since it is joined with the slash at compile time.
    return QStringLiteral(MURMELODE_SCREENSHOT_DIR "/") + QString::fromStdString(name) + QStringLiteral(".png");
}

// Saves the widget's picture; true when it holds more than one colour.
bool shoot(QWidget& widget, const std::string& name) {
    // Polishing comes first because the style can change fonts and margins, which adjustSize then
    // takes into account.
    widget.ensurePolished();
    widget.adjustSize();
    widget.show();  // on screen: the dots show their end state
    QImage image = widget.grab().toImage();
    // A false result can therefore mean an empty grab or a failed write as well as a picture of
    // one colour.
    if (image.isNull() || !image.save(shotPath(name))) return false;
    QRgb first = image.pixel(0, 0);
    // Looks at every second pixel both ways, about a quarter of them, and stops at the first that
    // differs from the corner.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != first) return true;
    return false;
}

class ScreenshotTest : public ::testing::TestWithParam<Appearance> {
protected:
    void SetUp() override {
        test::qtTestApp();
        Style::setAnimationsEnabled(false);
        Style::setAppearance(GetParam());
        // Kept before the replacement below, so TearDown can hand back the earlier palette; it
        // runs after a failed test too.
        saved_ = QApplication::palette();
        QApplication::setPalette(test::screenshotPalette(GetParam()));
    }
    void TearDown() override {
        QApplication::setPalette(saved_);
        Style::clearAppearanceOverride();
        Style::setAnimationsEnabled(true);
    }
    // Keeps the two runs from overwriting each other, as in components-light.png and
    // components-dark.png.
    std::string suffix() const { return GetParam() == Appearance::dark ? "-dark" : "-light"; }

private:
    QPalette saved_;
};

TEST_P(ScreenshotTest, Components) {
    QWidget sheet;
    // Paints the sheet in the palette's window colour, so the background follows the appearance.
    sheet.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* glyphs = new QHBoxLayout;
    for (qreal size : {30.0, 44.0, 64.0}) glyphs->addWidget(new AppGlyph(size));
    glyphs->addStretch();
    column->addLayout(glyphs);

    for (float level : {0.0f, 0.35f, 0.7f, 1.0f}) {
        auto* meter = new LevelMeter(level, level < 0.5f ? "mic.fill" : "speaker.wave.2.fill",
                                     Style::color(SystemColor::green));
        meter->setFixedWidth(260);
        column->addWidget(meter);
    }

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    // Together the three recordings show eight different chips: four from all (failed, transcript
    // failed, Drive, video), two from busy (saving, transcribing) and two from done (recording,
    // transcript).
    Recording all;
    all.state = ProcessingState::failed;
    all.transcriptState = TranscriptState::failed;
    all.driveSyncedAt = std::chrono::system_clock::now();
    all.hasVideo = true;
    Recording busy;
    busy.state = ProcessingState::processing;
    busy.transcriptState = TranscriptState::running;
    Recording done;
    done.state = ProcessingState::recording;
    done.transcriptState = TranscriptState::done;
    for (const auto* r : {&all, &busy, &done})
        for (const auto& chip : statusChips(*r)) chips->addWidget(new StatusChip(chip.text, chip.symbol, Style::color(chip.color)));
    chips->addStretch();
    column->addLayout(chips);

    auto* dots = new QHBoxLayout;
    for (auto c : {SystemColor::red, SystemColor::green, SystemColor::orange}) dots->addWidget(new PulsingDot(Style::color(c)));
    for (std::size_t i = 0; i < SpeakerPalette::colors().size(); ++i) {
        auto* swatch = new QLabel;
        swatch->setFixedSize(18, 18);
        // A radius of 9 is half of the fixed size of 18, which makes the swatch a circle.
        swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 9px;")
                                  .arg(Style::color(SpeakerPalette::colors()[i]).name()));
        dots->addWidget(swatch);
    }
    dots->addStretch();
    column->addLayout(dots);

    auto* symbols = new QGridLayout;
    int n = 0;
    for (const auto& name : Symbols::knownNames()) {
        auto* view = new SymbolView(name, 20, Style::color(SystemColor::primary));
        view->setToolTip(QString::fromStdString(name));
        // Thirteen symbols fill a row: number 14, counted from zero, lands in row 1, column 1.
        symbols->addWidget(view, n / 13, n % 13);
        ++n;
    }
    column->addLayout(symbols);
    column->addWidget(makePlainLabel("Plain <b>text</b> & “quotes” – caption", TextStyle::caption, SystemColor::secondary));
    EXPECT_TRUE(shoot(sheet, "components" + suffix()));
}

// ControllerTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WindowShotTest : public test::ControllerTest, public ::testing::WithParamInterface<Appearance> {};

TEST_P(WindowShotTest, WindowShells) {
    test::qtTestApp();
    Style::setAnimationsEnabled(false);
    Style::setAppearance(GetParam());
    QPalette saved = QApplication::palette();
    QApplication::setPalette(test::screenshotPalette(GetParam()));
    // The windows below take the controller, so it has to be made first.
    makeController();
    std::string suffix = GetParam() == Appearance::dark ? "-dark" : "-light";
    ViewServices services{std::make_shared<test::FakeDesktopActions>(), std::make_shared<test::FakeDialogs>()};

    SettingsNavigation navigation;
    SettingsWindow settingsWindow(controller, navigation, services);
    settingsWindow.show();
    EXPECT_TRUE(shoot(settingsWindow, "settings-general" + suffix));
    // The open window follows the navigation object, so the same window is shot again on another
    // tab.
    navigation.tab.set("drive");
    EXPECT_TRUE(shoot(settingsWindow, "settings-drive" + suffix));
    // shoot() calls adjustSize on each shot, so this also checks that the window keeps its size
    // through both.
    EXPECT_EQ(settingsWindow.size(), QSize(620, 560));

    LibrarySelection selection;
    LibraryWindow library(controller, selection, services);
    library.show();
    run();  // the turn after the first showing
    // Grabbed directly because shoot() would call adjustSize, and the size checked next should be
    // the window's own.
    library.grab().toImage().save(shotPath("library" + suffix));
    EXPECT_EQ(library.size(), QSize(1000, 680));

    // Failed EXPECT checks do not leave the function, so this clean-up still runs after them.
    QApplication::setPalette(saved);
    Style::clearAppearanceOverride();
    Style::setAnimationsEnabled(true);
}

// Runs the suite once per appearance; GetParam() supplies the value.
INSTANTIATE_TEST_SUITE_P(Appearances, ScreenshotTest, ::testing::Values(Appearance::light, Appearance::dark));
INSTANTIATE_TEST_SUITE_P(Appearances, WindowShotTest, ::testing::Values(Appearance::light, Appearance::dark));

}  // namespace
