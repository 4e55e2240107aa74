/*
 * Checks the small view components by comparing computed values, widget state and, for the level
 * meter, a few grabbed pixels with expected results. The chip, palette and fill-width tests call
 * plain functions, while the tests that build widgets call test::qtTestApp() first. The animation
 * switch in Style is shared by the tests, so one that turns it off turns it on again before it
 * ends. The last test counts the threads of the process through /proc, so it needs Linux and a
 * process that starts no other threads meanwhile.
 */
#include "Views/Components/Components.h"
#include "Views/Components/PaintThreads.h"
#include "Views/Components/StatusChips.h"
#include "Views/Components/Symbols.h"
#include "Views/Components/Text.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

using namespace murmelode;

namespace {

// Sets just the four inputs that the chip table varies; the other fields keep their defaults.
Recording recordingWith(ProcessingState state, TranscriptState transcript, bool synced, bool video) {
    Recording r;
    r.state = state;
    r.transcriptState = transcript;
    // Having a sync time at all is what marks the recording as synced; the table does not depend
    // on the moment itself.
    if (synced) r.driveSyncedAt = std::chrono::system_clock::now();
    r.hasVideo = video;
    return r;
}

// Reduces chips to their words, so that a failed comparison can print a readable list.
std::vector<std::string> texts(const std::vector<StatusChipSpec>& chips) {
    std::vector<std::string> result;
    for (const auto& c : chips) result.push_back(c.text);
    return result;
}

// Chips come in the order state, transcript, Drive, video, and a group adds at most one. The ready
// state and an absent transcript add none, so a plain ready recording has an empty list, while
// failed, done and synced gives Failed, Transcript, Drive.
TEST(StatusChipsTest, OneChipPerGroupInOrder) {
    using P = ProcessingState;
    using T = TranscriptState;
    struct Case {
        P state;
        T transcript;
        bool synced, video;
        std::vector<StatusChipSpec> chips;
    };
    const StatusChipSpec recording{"Recording", "record.circle", SystemColor::red};
    const StatusChipSpec saving{"Saving", "hourglass", SystemColor::orange};
    const StatusChipSpec failed{"Failed", "exclamationmark.triangle.fill", SystemColor::red};
    const StatusChipSpec transcribing{"Transcribing", "waveform", SystemColor::purple};
    const StatusChipSpec transcript{"Transcript", "text.quote", SystemColor::blue};
    const StatusChipSpec transcriptFailed{"Transcript failed", "exclamationmark.bubble", SystemColor::orange};
    const StatusChipSpec drive{"Drive", "icloud.and.arrow.up.fill", SystemColor::green};
    const StatusChipSpec video{"Video", "video.fill", SystemColor::gray};
    const Case cases[] = {
        {P::ready, T::none, false, false, {}},
        {P::recording, T::none, false, false, {recording}},
        {P::processing, T::none, false, true, {saving, video}},
        {P::failed, T::failed, false, false, {failed, transcriptFailed}},
        {P::ready, T::done, true, true, {transcript, drive, video}},
        {P::ready, T::running, false, false, {transcribing}},
        {P::failed, T::done, true, false, {failed, transcript, drive}},
    };
    for (const auto& c : cases) {
        auto chips = statusChips(recordingWith(c.state, c.transcript, c.synced, c.video));
        EXPECT_EQ(chips, c.chips) << ::testing::PrintToString(texts(chips));
        // A misspelt symbol name could stand in both the table and the code and still compare
        // equal, so each name must also resolve.
        for (const auto& chip : chips) EXPECT_TRUE(Symbols::resolves(chip.symbol)) << chip.symbol;
    }
}

// The speaker's first index in the list, modulo ten, picks the colour. S10 sits at index 10 and
// wraps to 0, blue; S9 at index 9 gets the last colour, red. In B, A, B the first B counts, so it
// is blue and not the purple of index 2. A missing or unlisted speaker gets the secondary colour.
TEST(SpeakerPaletteTest, TheFirstPositionDecidesAndTheTenColoursCycle) {
    const std::vector<std::string> ab{"A", "B"};
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("S" + std::to_string(i));
    struct Case {
        std::optional<std::string> speaker;
        std::vector<std::string> speakers;
        SystemColor color;
    };
    const Case cases[] = {
        {"A", ab, SystemColor::blue},
        {"B", ab, SystemColor::orange},
        {"C", ab, SystemColor::secondary},
        {std::nullopt, ab, SystemColor::secondary},
        {"A", {}, SystemColor::secondary},
        {"S10", eleven, SystemColor::blue},
        {"S9", eleven, SystemColor::red},
        {"b", ab, SystemColor::secondary},  // case-sensitive
        {"B", {"B", "A", "B"}, SystemColor::blue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpeakerPalette::colorFor(c.speaker, c.speakers), c.color) << c.speaker.value_or("(none)");
    // The order matters as much as the set: swapping two entries would recolour the speakers at
    // those positions.
    const std::vector<SystemColor> order{SystemColor::blue,  SystemColor::orange, SystemColor::purple, SystemColor::teal,
                                         SystemColor::pink,  SystemColor::green,  SystemColor::indigo, SystemColor::brown,
                                         SystemColor::mint,  SystemColor::red};
    EXPECT_EQ(SpeakerPalette::colors(), order);
}

// The fill is the bar width times the level, but no less than 4: 200 at 0.5 gives 100, while 200
// at 0.01 would give 2 and is raised to 4. Positive infinity counts as zero too, so it draws the
// minimum and not a full bar.
TEST(LevelMeterTest, TheFillIsAtLeastFourWideAndNonFiniteLevelsDrawAsZero) {
    struct Case {
        float level;
        qreal width;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{0, 4}, {1, 200}, {0.5f, 100}, {0.01f, 4}, {nan, 4}, {inf, 4}, {-inf, 4}, {-0.5f, 4}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LevelMeter::fillWidth(200, c.level), c.width) << c.level;
}

TEST(LevelMeterTest, TheBarFollowsTheLevelAndTheTrailingEndShadesIntoOrange) {
    test::qtTestApp();
    // With animations off the shown fill reaches a new level at once, so it can be read straight
    // after setLevel.
    Style::setAnimationsEnabled(false);
    LevelMeter meter(0, "mic.fill", Style::color(SystemColor::green));
    // The bar is 24 narrower than the widget, so a width of 224 gives a bar of 200.
    meter.resize(224, 16);
    EXPECT_EQ(Symbols::nameOf(&meter), "mic.fill");
    EXPECT_DOUBLE_EQ(meter.barRect().width(), 200);
    EXPECT_DOUBLE_EQ(meter.shownFillWidth(), 4);
    meter.setLevel(1);
    EXPECT_DOUBLE_EQ(meter.shownFillWidth(), 200);
    // NaN is replaced in the stored level, not just in the drawing; a kept NaN would not even
    // equal itself.
    meter.setLevel(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(meter.level(), 0.0f);

    // The bar must be full again before the grab, or the trailing end would show no fill to
    // sample.
    meter.setLevel(1);
    QImage image = meter.grab().toImage();
    QColor end = image.pixelColor(int(meter.barRect().right()) - 3, 8);
    QColor start = image.pixelColor(int(meter.barRect().left()) + 5, 8);
    QColor orange = Style::color(SystemColor::orange);
    // The red and green differences are added up, and a sum below 60 passes, since the shading
    // need not be pure orange three pixels before the end.
    EXPECT_LT(std::abs(end.red() - orange.red()) + std::abs(end.green() - orange.green()), 60);
    EXPECT_GT(start.green(), start.red());  // the green tint at the leading end
    Style::setAnimationsEnabled(true);
}

TEST(StatusChipTest, TheChipIsNamedByItsTextAndKeepsItsSymbol) {
    test::qtTestApp();
    StatusChip chip("Transcript failed", "exclamationmark.bubble", Style::color(SystemColor::orange));
    EXPECT_EQ(chip.accessibleName(), QStringLiteral("Transcript failed"));
    EXPECT_EQ(Symbols::nameOf(&chip), "exclamationmark.bubble");
    StatusChip shortChip("Drive", "icloud.and.arrow.up.fill", Style::color(SystemColor::green));
    // A longer text widens the chip, but the height stays the same, so chips in one row line up.
    EXPECT_GT(chip.sizeHint().width(), shortChip.sizeHint().width());
    EXPECT_EQ(chip.sizeHint().height(), shortChip.sizeHint().height());
    // Markup in a text stays text.
    StatusChip markup("<b>x</b>", "video.fill", Qt::gray);
    EXPECT_EQ(markup.text(), QStringLiteral("<b>x</b>"));
}

// The dot rests at 0.35 while hidden, pulses from there once shown, and returns to 0.35 when
// hidden. With animations off it shows steadily at full opacity.
TEST(PulsingDotTest, EachShowingStartsAtThirtyFivePercentAndPulses) {
    test::qtTestApp();
    PulsingDot dot(Style::color(SystemColor::red));
    EXPECT_EQ(dot.size(), QSize(9, 9));
    EXPECT_DOUBLE_EQ(dot.opacity(), 0.35);
    dot.show();
    EXPECT_TRUE(dot.isPulsing());
    // The tolerance allows for a pulse that has already moved on a little since show().
    EXPECT_NEAR(dot.opacity(), 0.35, 0.05);
    dot.hide();
    EXPECT_FALSE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 0.35);

    // The dot is hidden at this point, so the next show() is a fresh showing with animations off.
    Style::setAnimationsEnabled(false);
    dot.show();
    EXPECT_FALSE(dot.isPulsing());
    EXPECT_DOUBLE_EQ(dot.opacity(), 1.0);
    Style::setAnimationsEnabled(true);
}

}  // namespace

namespace {

TEST(TextTest, OutsideTextIsShownAsItIs) {
    test::qtTestApp();
    QWidget parent;
    // A QLabel without a buddy draws an ampersand as it is, so the label text is not doubled the
    // way a button title is.
    QLabel* label = makePlainLabel("<b>Q3 & “plans”</b>", TextStyle::body, SystemColor::primary, &parent);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Q3 & “plans”</b>"));
    struct Case {
        const char* given;
        const char* shown;
    };
    // Qt buttons take a single & as a shortcut mark and draw && as one, so each ampersand is
    // doubled: two become four.
    const Case cases[] = {{"Stop & Save", "Stop && Save"}, {"&&", "&&&&"}, {"Plain", "Plain"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(buttonText(c.given), QString::fromUtf8(c.shown)) << c.given;
}

// The accessible name keeps the title as given while text() holds the doubled ampersand, so a
// search by title must use the accessible name.
TEST(TextTest, ACustomButtonIsFoundAndPressedByItsTitle) {
    test::qtTestApp();
    // An empty paintEvent is enough here, as the test looks at the names and the click and not at
    // the picture.
    struct Row final : TitledButton {
        using TitledButton::TitledButton;
        void paintEvent(QPaintEvent*) override {}
    };
    QWidget window;
    auto* row = new Row("Design & review", &window);
    int clicks = 0;
    QObject::connect(row, &QAbstractButton::clicked, [&] { ++clicks; });
    QAbstractButton* found = nullptr;
    for (auto* b : window.findChildren<QAbstractButton*>())
        if (b->accessibleName() == QStringLiteral("Design & review")) found = b;
    // Must stop the test on failure, because found is dereferenced below.
    ASSERT_EQ(found, row);
    EXPECT_EQ(row->text(), QStringLiteral("Design && review"));
    found->click();
    EXPECT_EQ(clicks, 1);
}

// Linux keeps one entry per thread in this directory, the calling thread included.
int threadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A large translucent fill, as a window's background or a highlighted row: the
// painter hands it to the pool's threads.
void paintALargeTranslucentArea() {
    QImage image(900, 700, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // An alpha of 40 out of 255 forces blending with the white below, over 900 × 700 = 630,000
    // pixels.
    painter.fillRect(image.rect(), QColor(0, 0, 0, 40));
}

TEST(PaintThreadsTest, ThePaintersThreadsAreMadeAheadAndKeptSoAPaintMakesNone) {
    test::qtTestApp("offscreen");
    auto* pool = QThreadPool::globalInstance();
    // Counted after the application exists, so threads started along with it belong to the
    // baseline.
    const int before = threadsOfThisProcess();
    keepPaintThreadsReady();
    // An expiry of -1 keeps idle pool threads alive for good; with a finite one they would end and
    // a later paint would have to start them again.
    EXPECT_EQ(pool->expiryTimeout(), -1);
    // Made from a worker: wait, bounded, until every one is there and idle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions are needed: with 3 threads before and a pool of 8, the loop waits for 11
    // threads and for none of the pool's to be busy.
    while ((threadsOfThisProcess() < before + pool->maxThreadCount() || pool->activeThreadCount() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        QThread::msleep(10);
    // The loop may also have ended at the deadline, so both conditions are asserted before the
    // paint is measured.
    ASSERT_GE(threadsOfThisProcess(), before + pool->maxThreadCount());
    ASSERT_EQ(pool->activeThreadCount(), 0);

    const int ready = threadsOfThisProcess();
    paintALargeTranslucentArea();
    EXPECT_EQ(threadsOfThisProcess(), ready) << "the paint waited for new threads";
}

}  // namespace
