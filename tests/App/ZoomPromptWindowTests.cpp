/*
 * Shows a small prompt panel on a real X display and checks it from two sides: what Qt says of the
 * window and what the X server reports over Qt's own connection. Tests call pump() to turn the
 * event loop by hand, so mapping, fading and deferred deletion happen between the checks. The
 * first fixture presents panels straight through the presenter. The derived one puts a ZoomPrompt
 * on top, with a manually advanced executor, so its ninety-second timeout passes without waiting.
 * The placement test is plain arithmetic and uses neither fixture.
 */
#include "App/ZoomPromptWindow.h"
#include "Async/ManualExecutor.h"
#include "Control/ZoomPrompt.h"
#include "support/QtTestApp.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace murmelode;

namespace {

struct CountingSound final : PromptSound {
    int plays = 0;
    void play() override { ++plays; }
};

// XCB allocates replies with malloc and leaves them to the caller, so they are released with
// free(), not delete.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

class ZoomPromptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        // The X11 interface requested next exists only under Qt's xcb platform, hence the platform
        // is named.
        test::qtTestApp("xcb");
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr);
        // The connection belongs to Qt and is borrowed here: the fixture must not disconnect it.
        // Sharing it also keeps requests made here in order with those Qt has made.
        connection = x11->connection();
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Shared with the presenter, so the tests can read the count while the presenter plays the
        // sound.
        sound = std::make_shared<CountingSound>();
        presenter = std::make_shared<QtZoomPromptPresenter>(sound);
    }

    void pump(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        // Runs for the full time even when no event is waiting, because fades and timers need real
        // time to pass.
        while (clock.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // As the event loop would when control returns to it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The window's rectangle on the root window, as the X server has it.
    QRect serverGeometry(QWidget* widget) {
        auto id = static_cast<xcb_window_t>(widget->winId());
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
        // xcb_get_geometry gives a position relative to the parent window, which need not be the
        // root. Translating the window's own (0, 0) to the root gives the place on the screen
        // whatever the parent is.
        XcbReply<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr),
            &std::free);
        // A window the server no longer knows gives no reply; the empty rectangle then fails the
        // caller's comparison.
        if (!geometry || !origin) return {};
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    bool isMapped(QWidget* widget) {
        auto id = static_cast<xcb_window_t>(widget->winId());
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr),
            &std::free);
        // Viewable means that the window and all its ancestors are mapped. A failed request counts
        // as not mapped.
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // What the screen shows now.
    QImage screenshot() {
        xcb_flush(connection);
        QScreen* screen = QGuiApplication::primaryScreen();
        QRect area = screen->geometry();
        XcbReply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, static_cast<uint16_t>(area.width()),
                              static_cast<uint16_t>(area.height()), ~0u),
                nullptr),
            &std::free);
        if (!image) return {};
        const uchar* data = xcb_get_image_data(image.get());
        // QImage only wraps the reply's memory here, and reads it as four bytes a pixel with no
        // padding between rows.
        QImage shot(data, area.width(), area.height(), area.width() * 4, QImage::Format_RGB32);
        // The deep copy is needed because the reply is freed on return.
        return shot.copy();
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::shared_ptr<CountingSound> sound;
    std::shared_ptr<QtZoomPromptPresenter> presenter;
};

TEST(ZoomPromptPlacementTest, TheCornerIs16PointsFromTheRightAnd12BelowTheTopOfTheArea) {
    struct Case {
        QRect area;
        QPoint origin;
    };
    // Each origin is the area's right edge less 340 for the panel and 16 for the margin, and its
    // top plus 12. Under the 32-pixel top panel that is 1920 - 356 = 1564 and 32 + 12 = 44. On the
    // screen at (-1024, -200) it is -1024 + 1024 - 356 = -356 and -200 + 12 = -188, so negative
    // origins must work too.
    const Case cases[] = {
        {QRect(0, 0, 1280, 800), QPoint(1280 - 340 - 16, 12)},
        {QRect(0, 32, 1920, 1048), QPoint(1920 - 356, 44)},          // a top panel
        {QRect(1280, 0, 1024, 768), QPoint(1280 + 1024 - 356, 12)},  // a screen to the right
        {QRect(-1024, -200, 1024, 768), QPoint(-356, -188)},         // one left of and above the origin
    };
    for (const auto& c : cases) EXPECT_EQ(ZoomPromptWindow::origin(c.area), c.origin);
}

TEST_F(ZoomPromptWindowTest, AScreenshotShowsThePanelAtTheTopRightOfTheScreen) {
    auto panel = presenter->present([] {}, [] {});
    ZoomPromptWindow* window = presenter->currentWindow();
    ASSERT_NE(window, nullptr);
    // Longer than the quarter-second fade, so the screenshot is taken of the panel at full
    // opacity.
    pump(600);
    ASSERT_TRUE(isMapped(window));

    QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QRect expected(ZoomPromptWindow::origin(area), QSize(340, 92));
    EXPECT_EQ(serverGeometry(window), expected);
    // QRect::right() is left + width - 1 for both rectangles, so the ones cancel out and the
    // difference is the margin itself. On a free area 1280 wide: 1279 - 16 = 1263 = 924 + 340 - 1.
    EXPECT_EQ(expected.right(), area.right() - 16);
    EXPECT_EQ(expected.top(), area.top() + 12);

    QImage shot = screenshot();
    ASSERT_FALSE(shot.isNull());
    // An unset or empty variable falls back to the current directory.
    const char* outDir = std::getenv("MURMELODE_TEST_ARTIFACTS");
    auto file = (outDir && *outDir ? std::filesystem::path(outDir) : std::filesystem::current_path()) /
                "zoom-prompt-screenshot.png";
    shot.save(QString::fromStdString(file.string()));
    std::cout << "screenshot: " << file << "\n";

    // The glyph tile sits 14 points in from the panel's left edge, centred vertically.
    QPoint glyphCentre = expected.topLeft() + QPoint(14 + 22, 46);
    // The centre is at (36, 46) in the panel. Fifteen points up and left gives (21, 31), which is
    // still on the 44-point tile but away from the glyph in its middle.
    QColor tile = shot.pixelColor(glyphCentre + QPoint(-15, -15));
    EXPECT_LT(tile.red(), 90) << tile.name().toStdString();
    EXPECT_GT(tile.blue(), 180) << tile.name().toStdString();
    // The panel's body differs from the bare screen beside it.
    QColor body = shot.pixelColor(expected.center() + QPoint(100, 0));
    // This one sample stands for the whole bare screen, so the checks below rely on a background
    // of one even colour around the panel.
    QColor outside = shot.pixelColor(expected.left() - 20, expected.center().y());
    EXPECT_NE(body, outside);
    // Nothing of the panel to the left of its rectangle or below it.
    EXPECT_EQ(shot.pixelColor(expected.left() - 2, expected.center().y()), outside);
    EXPECT_EQ(shot.pixelColor(expected.center().x(), expected.bottom() + 3), outside);
}

// The two buttons are one pair: the same height on one line, and every piece of
// the panel lies inside it.
TEST_F(ZoomPromptWindowTest, RecordAndNotNowHaveOneHeightAndEverythingIsInsideThePanel) {
    auto panel = presenter->present([] {}, [] {});
    ZoomPromptWindow* window = presenter->currentWindow();
    ASSERT_NE(window, nullptr);
    pump(100);
    QPushButton* record = window->recordButton();
    QPushButton* notNow = window->notNowButton();
    EXPECT_EQ(record->height(), notNow->height());
    // Room for a line of text and a little more, so the label is not cut off.
    EXPECT_GE(record->height(), record->fontMetrics().height() + 4);
    EXPECT_EQ(record->geometry().top(), notNow->geometry().top());
    EXPECT_LT(record->geometry().right(), notNow->geometry().left());
    for (QWidget* child : window->findChildren<QWidget*>()) {
        // Hidden children may not have been laid out, so their geometry says nothing.
        if (!child->isVisible()) continue;
        // findChildren() also returns nested widgets, whose positions are relative to their own
        // parents. They are mapped to the window before the comparison.
        QRect inPanel(child->mapTo(window, QPoint(0, 0)), child->size());
        EXPECT_TRUE(window->rect().contains(inPanel)) << child->metaObject()->className();
    }
}

TEST_F(ZoomPromptWindowTest, ThePanelFollowsTheAvailableAreaOfThePrimaryScreen) {
    // A desktop panel 40 pixels high along the top, as a window manager announces it.
    xcb_intern_atom_reply_t* workArea =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WORKAREA"), nullptr);
    ASSERT_NE(workArea, nullptr);
    QRect full = QGuiApplication::primaryScreen()->geometry();
    // The four values are x, y, width and height; the 40 rows at the top are taken off the height
    // as well.
    uint32_t value[4] = {0, 40, static_cast<uint32_t>(full.width()), static_cast<uint32_t>(full.height() - 40)};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, workArea->atom, XCB_ATOM_CARDINAL, 32, 4, value);
    xcb_flush(connection);
    QElapsedTimer clock;
    // Qt learns of the change from an event of the server, so it gets up to three seconds to take
    // it up.
    clock.start();
    while (QGuiApplication::primaryScreen()->availableGeometry().top() != 40 && clock.elapsed() < 3000) pump(20);
    QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    auto panel = presenter->present([] {}, [] {});
    pump(300);
    QRect placed = serverGeometry(presenter->currentWindow());
    // The property sits on the root window and would outlast this test and move the panels of
    // others. It is removed before the checks below, since a failed ASSERT returns at once.
    xcb_delete_property(connection, root, workArea->atom);
    xcb_flush(connection);
    std::free(workArea);

    ASSERT_EQ(area.top(), 40) << "Qt did not take up the work area";
    // 40 for the work area's top plus the margin of 12 makes 52.
    EXPECT_EQ(placed.topLeft(), QPoint(full.width() - 356, 52));
}

TEST_F(ZoomPromptWindowTest, ThePanelTakesNoFocusAndStaysOutOfTheWindowManagersHands) {
    QWidget meeting;
    meeting.setWindowTitle("Zoom Meeting");
    meeting.resize(400, 300);
    meeting.show();
    // The X server refuses the focus to a window that is not viewable yet, so the window has to be
    // mapped first.
    pump(200);
    auto meetingId = static_cast<xcb_window_t>(meeting.winId());
    // Set at the server directly, so the test does not depend on a window manager to hand out the
    // focus.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, meetingId, XCB_CURRENT_TIME);
    xcb_flush(connection);
    pump(100);

    auto panel = presenter->present([] {}, [] {});
    ZoomPromptWindow* window = presenter->currentWindow();
    pump(400);

    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->focus, meetingId);
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));

    // Not managed: shown over full-screen windows and on every workspace alike.
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(window->winId())), nullptr),
        &std::free);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->override_redirect);

    // Its buttons work without taking the focus either.
    window->notNowButton()->click();
    pump(50);
    focus.reset(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    EXPECT_EQ(focus->focus, meetingId);
}

TEST_F(ZoomPromptWindowTest, ItFadesInOverAQuarterSecondAndPlaysTheSoundOncePerPanel) {
    auto first = presenter->present([] {}, [] {});
    ZoomPromptWindow* window = presenter->currentWindow();
    // No events have been processed since present(), so the fade has hardly begun.
    EXPECT_LT(window->windowOpacity(), 0.5);
    EXPECT_EQ(sound->plays, 1);
    QElapsedTimer clock;
    clock.start();
    while (window->windowOpacity() < 1.0 && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The clock starts after the fade was set going, so the measured time may fall a little short
    // of the quarter second.
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
    pump(100);
    EXPECT_EQ(sound->plays, 1);

    auto second = presenter->present([] {}, [] {});
    EXPECT_EQ(sound->plays, 2);
}

TEST_F(ZoomPromptWindowTest, ClosingOrdersOutAtOnceAndDestroyingRemovesTheWindow) {
    auto panel = presenter->present([] {}, [] {});
    // A QPointer turns null when its object is deleted, so it can be asked about the window
    // afterwards.
    QPointer<ZoomPromptWindow> window = presenter->currentWindow();
    pump(300);
    ASSERT_TRUE(isMapped(window));
    panel->close();
    // Checked without pumping: close() must hide the window before it returns. The deletion may
    // come later and gets a pump below.
    EXPECT_FALSE(window->isVisible());
    panel.reset();
    pump(50);
    EXPECT_TRUE(window.isNull());
}

class ZoomPromptOnScreenTest : public ZoomPromptWindowTest {
protected:
    void SetUp() override {
        ZoomPromptWindowTest::SetUp();
        // A skip or fatal failure in the base SetUp() returns from that function alone. Without
        // this check the code would go on with a null presenter.
        if (IsSkipped() || HasFatalFailure()) return;
        prompt = ZoomPrompt::create(presenter, executor);
    }
    void TearDown() override {
        prompt.reset();
        // Lets deferred deletions of the panel run while the fixture's objects still exist.
        pump(20);
    }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<ZoomPrompt> prompt;
};

TEST_F(ZoomPromptOnScreenTest, AnUnansweredPanelGoesAwayAfterNinetySecondsOfVirtualTime) {
    int records = 0;
    prompt->show([&] { ++records; });
    QPointer<ZoomPromptWindow> window = presenter->currentWindow();
    pump(100);
    ASSERT_TRUE(window && window->isVisible());
    // Stops just short of the limit, and the next 0.1 completes the 90 seconds, so both sides of
    // the boundary are checked.
    executor->advanceBy(89.9);
    EXPECT_TRUE(window && window->isVisible());
    executor->advanceBy(0.1);
    EXPECT_FALSE(prompt->isShown());
    // At this point the window may be hidden or already deleted; both count as gone. After the
    // pump it must be deleted.
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    pump(50);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(records, 0);
}

TEST_F(ZoomPromptOnScreenTest, ASecondPromptReplacesTheFirstAndOnlyItsOwnTimerCounts) {
    prompt->show([] {});
    QPointer<ZoomPromptWindow> first = presenter->currentWindow();
    // On the virtual clock the first panel starts at 0 and the second at 60. The first timer would
    // end at 90, the second ends at 60 + 90 = 150.
    executor->advanceBy(60);
    prompt->show([] {});
    QPointer<ZoomPromptWindow> second = presenter->currentWindow();
    pump(100);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    ASSERT_TRUE(second && second->isVisible());
    // Counts the panels among all of the application's top-level windows, so a first panel left on
    // the screen would be noticed.
    int visible = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QWidget*>(w) && dynamic_cast<ZoomPromptWindow*>(w) && w->isVisible()) ++visible;
    }
    EXPECT_EQ(visible, 1);
    executor->advanceBy(30);  // the first one's 90 s are up
    EXPECT_TRUE(second && second->isVisible());
    executor->advanceBy(60);
    EXPECT_TRUE(second.isNull() || !second->isVisible());
    EXPECT_EQ(sound->plays, 2);
}

TEST_F(ZoomPromptOnScreenTest, RecordTakesThePanelAwayFirstThenRecords) {
    bool panelGoneWhenRecording = false;
    int records = 0;
    prompt->show([&] {
        ++records;
        // Taken inside the callback, because the order matters: the prompt must already count as
        // not shown when recording begins.
        panelGoneWhenRecording = !prompt->isShown();
        // The start itself dismisses again: nothing happens.
        prompt->dismiss();
    });
    QPointer<ZoomPromptWindow> window = presenter->currentWindow();
    pump(100);
    window->recordButton()->click();
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(panelGoneWhenRecording);
    pump(50);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(executor->pendingTimers(), 0u) << "the timer was stopped";
}

TEST_F(ZoomPromptOnScreenTest, NotNowOnlyTakesThePanelAway) {
    int records = 0;
    prompt->show([&] { ++records; });
    QPointer<ZoomPromptWindow> window = presenter->currentWindow();
    pump(100);
    window->notNowButton()->click();
    EXPECT_FALSE(prompt->isShown());
    pump(50);
    EXPECT_TRUE(window.isNull());
    // Goes past the 90 seconds to show that nothing is recorded later, when the time limit would
    // have come.
    executor->advanceBy(100);
    EXPECT_EQ(records, 0);
}

}  // namespace
