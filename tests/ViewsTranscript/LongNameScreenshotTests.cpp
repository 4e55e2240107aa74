// The detail view with a 2,000-character title and speaker names, in the library
// window at its narrowest (860 px) and a wider 1,200 px: every control stays inside
// the window, long names are cut with an ellipsis and read whole in the tooltip.
// The PNGs go to the build folder, to be looked at.

#include "Views/Components/Text.h"
#include "Views/Library/TranscriptView.h"
#include "ViewsLibrary/LibraryWindowFixture.h"
#include "support/ScreenshotPalette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace murmelode::test {
namespace {

std::string repeated(const std::string& piece, std::size_t length) {
    std::string out;
    while (out.size() < length) out += piece;
    out.resize(length);
    return out;
}

class LongNameShotTest : public LibraryWindowTest, public ::testing::WithParamInterface<int> {
protected:
    LongNameShotTest() {
        saved_ = QApplication::palette();
        QApplication::setPalette(screenshotPalette(Appearance::light));
    }
    ~LongNameShotTest() override { QApplication::setPalette(saved_); }

    static void settle(QWidget& window) {
        for (int i = 0; i < 10; ++i) {
            QApplication::processEvents();
            window.grab();
        }
    }

private:
    QPalette saved_;
};

TEST_P(LongNameShotTest, EveryControlStaysInsideTheWindow) {
    const int width = GetParam();
    const std::string title = repeated("Quarterly planning with the whole regional team ", 2000);
    const std::string spokenName = repeated("Dana Levi-Montalcini of the finance department ", 2000);
    const std::string unbroken = repeated("W", 2000);
    add("Older meeting", 30);
    auto r = add(title, 2,
                 transcript({{"Speaker 1", "Let’s start with the budget."},
                             {"Speaker 2", "I have the numbers here."},
                             {"Speaker 1", "Go ahead."}},
                            {{"Speaker 1", spokenName}, {"Speaker 2", unbroken}}));
    selection.selected.set(r.id);
    auto window = openWindow();
    window->resize(width, 760);
    run();
    settle(*window);
    ASSERT_EQ(window->width(), width);
    auto* detail = window->detailView();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(detail->transcript().has_value());

    QDir().mkpath(QStringLiteral(MURMELODE_SCREENSHOT_DIR));
    const QString file = QStringLiteral(MURMELODE_SCREENSHOT_DIR "/detail-long-names-%1.png").arg(width);
    ASSERT_TRUE(window->grab().toImage().save(file));
    std::cout << "screenshot: " << file.toStdString() << "\n";

    // Each control lies inside the window, and the column no wider than the pane.
    const QRect inside = window->rect();
    for (const char* name : {"titleField", "transcribeButton", "exportButton", "driveButton", "revealButton",
                             "trashButton", "speakersBar", "segmentList"}) {
        SCOPED_TRACE(name);
        auto* control = detail->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        const QRect at(control->mapTo(window.get(), QPoint(0, 0)), control->size());
        EXPECT_LE(at.right(), inside.right());
        EXPECT_GE(at.left(), inside.left());
    }
    EXPECT_LE(detail->widget()->width(), detail->viewport()->width());

    // Chips: cut with an ellipsis, whole in the tooltip and for assistive tools; inside the window.
    std::vector<TitledButton*> chips;
    for (auto* c : detail->findChildren<TitledButton*>(QStringLiteral("speakerChip")))
        if (c->isVisible()) chips.push_back(c);
    ASSERT_EQ(chips.size(), 2u);
    for (auto* chip : chips) {
        const QRect at(chip->mapTo(window.get(), QPoint(0, 0)), chip->size());
        EXPECT_LE(at.right(), inside.right());
        EXPECT_LE(chip->width(), 240);
        EXPECT_EQ(chip->toolTip(), chip->title());
        EXPECT_EQ(chip->accessibleName(), chip->title());
    }
    EXPECT_EQ(chips[0]->title().toStdString(), spokenName);
    EXPECT_EQ(chips[1]->title().toStdString(), unbroken);

    // The title field holds the whole title and shows it in its tooltip.
    auto* field = detail->findChild<QLineEdit*>(QStringLiteral("titleField"));
    EXPECT_EQ(field->text().toStdString(), title);
    EXPECT_EQ(field->toolTip().toStdString(), title);
}

INSTANTIATE_TEST_SUITE_P(Widths, LongNameShotTest, ::testing::Values(860, 1200),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace murmelode::test
