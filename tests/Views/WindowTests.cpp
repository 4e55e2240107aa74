/*
 * Checks the tray label, the settings window and the router that creates and shows windows.
 * Control passes through shared observable state: a test sets navigation.tab, a setting or the
 * selection, and the window or tray must follow, while a click on a tab must write back.
 * WindowRouter makes a window at its first opening, keeps it through closing and calls its
 * activate hook when it opens one. Recording time is advanced through the harness, so no test
 * waits for real seconds to pass.
 */
#include "Core/LibrarySelection.h"
#include "Core/SettingsNavigation.h"
#include "Views/Library/LibraryWindow.h"
#include "Views/MenuBar/MenuBarLabel.h"
#include "Views/Settings/SettingsPanes.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/WindowRouter.h"
#include "Views/Components/Style.h"
#include "Views/Components/Symbols.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace murmelode;

namespace {

using Phase = AppController::Phase;

TEST(MenuBarLabelTest, TheLabelFollowsPhasePauseProcessingAndTheTimer) {
    struct Case {
        Phase phase;
        bool paused, processing;
        double elapsed;
        bool timer;
        MenuBarLabelContent label;
    };
    // The phase decides first: while recording or stopping, the label shows the record or pause
    // symbol even if an earlier recording is still processed. Only otherwise does processing
    // change the symbol, and the 12 elapsed seconds of an idle phase are not shown. Time is cut to
    // whole seconds, so 5.99 gives 0:05, and 3725 is 3600 + 120 + 5, shown as 1:02:05. With the
    // timer off there is no text.
    const Case cases[] = {
        {Phase::idle, false, false, 0, true, {"waveform.circle", std::nullopt}},
        {Phase::starting, false, false, 0, true, {"waveform.circle", std::nullopt}},
        {Phase::starting, false, true, 0, true, {"waveform.badge.ellipsis", std::nullopt}},
        {Phase::idle, false, true, 12, true, {"waveform.badge.ellipsis", std::nullopt}},
        {Phase::recording, false, false, 5, true, {"record.circle.fill", "0:05"}},
        {Phase::recording, false, false, 5.99, true, {"record.circle.fill", "0:05"}},
        {Phase::recording, false, false, 3725, true, {"record.circle.fill", "1:02:05"}},
        {Phase::recording, false, false, 5, false, {"record.circle.fill", std::nullopt}},
        {Phase::recording, true, false, 65, true, {"pause.circle.fill", "1:05"}},
        {Phase::stopping, true, false, 65, true, {"pause.circle.fill", "1:05"}},
        {Phase::stopping, false, false, 65, false, {"record.circle.fill", std::nullopt}},
        // A new recording while an earlier one is still processed.
        {Phase::recording, false, true, 1, true, {"record.circle.fill", "0:01"}},
    };
    for (const auto& c : cases) {
        auto label = menuBarLabel(c.phase, c.paused, c.processing, c.elapsed, c.timer);
        EXPECT_EQ(label, c.label) << int(c.phase) << " " << c.elapsed << " " << label.symbol;
        EXPECT_TRUE(Symbols::resolves(label.symbol));
    }
    EXPECT_EQ(trayToolTip({"record.circle.fill", "0:05"}), "Murmelode · 0:05");
    EXPECT_EQ(trayToolTip({"waveform.circle", std::nullopt}), "Murmelode");
}

class WindowTest : public test::ViewTest {
protected:
    // GoogleTest makes a new fixture for each test, so every test starts with its own controller.
    WindowTest() { makeController(); }
};

TEST_F(WindowTest, TheTrayFollowsTheRecordingAndTheTimerSetting) {
    // Set explicitly, so that the test does not depend on the setting's default.
    settings->showTimerInMenuBar.set(true);
    QSystemTrayIcon tray;
    bindTrayLabel(tray, *controller);
    EXPECT_EQ(Symbols::nameOf(&tray), "waveform.circle");
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Murmelode"));

    startRecording();
    // Moves the harness's time on by five seconds, which is where the 0:05 below comes from.
    exec->advanceBy(5.0);
    EXPECT_EQ(Symbols::nameOf(&tray), "record.circle.fill");
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Murmelode · 0:05"));

    settings->showTimerInMenuBar.set(false);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Murmelode"));
    // The time comes back at once and unchanged: hiding it affects the label, not the elapsed
    // time, and no further tick is needed.
    settings->showTimerInMenuBar.set(true);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Murmelode · 0:05"));

    controller->togglePause();
    EXPECT_EQ(Symbols::nameOf(&tray), "pause.circle.fill");
}

TEST_F(WindowTest, TheSettingsWindowFollowsTheNavigationBothWays) {
    SettingsWindow window(controller, navigation, services());
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Murmelode Settings"));
    struct Tab {
        const char* id;
        const char* label;
        const char* symbol;
    };
    const Tab tabs[] = {{"general", "General", "gearshape"},
                        {"permissions", "Permissions", "lock.shield"},
                        {"recording", "Recording", "waveform"},
                        {"transcription", "Transcription", "text.bubble"},
                        {"drive", "Google Drive", "externaldrive.badge.icloud"},
                        {"about", "About", "info.circle"}};
    for (const auto& tab : tabs) {
        // The object names are built from the identifier: "drive" gives driveTab for the button
        // and driveScroll for its scroll area. Renaming either in the window breaks the lookup.
        auto* button = window.findChild<QToolButton*>(QString::fromUtf8(tab.id) + "Tab");
        ASSERT_NE(button, nullptr) << tab.id;
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(tab.label));
        EXPECT_EQ(Symbols::nameOf(button), tab.symbol);
        // Every tab shows whole inside the window.
        EXPECT_TRUE(window.rect().contains(QRect(button->mapTo(&window, QPoint(0, 0)), button->size()))) << tab.id;
        EXPECT_NE(window.findChild<QScrollArea*>(QString::fromUtf8(tab.id) + "Scroll"), nullptr);
    }
    EXPECT_EQ(window.currentTab(), "general");
    EXPECT_TRUE(window.tabButton("general")->isChecked());

    navigation.tab.set("permissions");
    // Setting the observable is enough to switch the pane, with no call on the window itself.
    EXPECT_EQ(window.currentTab(), "permissions");
    EXPECT_TRUE(window.tabButton("permissions")->isChecked());
    EXPECT_TRUE(window.findChild<QScrollArea*>("permissionsScroll")->isAncestorOf(window.pane("permissions")));
    EXPECT_TRUE(window.pane("permissions")->isVisible());
    EXPECT_FALSE(window.pane("general")->isVisible());

    // Clicking a tab writes the identifier back.
    QTest::mouseClick(window.tabButton("drive"), Qt::LeftButton);
    // This is the other direction, and it must settle: the value written back is the tab already
    // shown.
    EXPECT_EQ(navigation.tab.get(), "drive");
    EXPECT_EQ(window.currentTab(), "drive");

    // A tab an assistive tool switches on (its toggle action, no click) shows its pane.
    auto* about = QAccessible::queryAccessibleInterface(window.tabButton("about"));
    ASSERT_NE(about, nullptr);
    ASSERT_NE(about->actionInterface(), nullptr);
    about->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(navigation.tab.get(), "about");
    EXPECT_EQ(window.currentTab(), "about");
    EXPECT_TRUE(window.pane("about")->isVisible());
    // Leaves a valid tab that is not the first, so that staying on it can be told from falling
    // back to general.
    QTest::mouseClick(window.tabButton("drive"), Qt::LeftButton);

    // Another string leaves the window as it is.
    navigation.tab.set("nonsense");
    // The navigation now holds a string that the window does not show. The next valid identifier
    // brings the two together again.
    EXPECT_EQ(window.currentTab(), "drive");

    // The size is fixed whatever the tab.
    for (const char* id : {"general", "about", "transcription"}) {
        navigation.tab.set(id);
        EXPECT_EQ(window.size(), QSize(620, 560)) << id;
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        EXPECT_EQ(window.minimumSize(), window.maximumSize());
    }
}

TEST_F(WindowTest, TheSettingsWindowKeepsTheLastTabAcrossClosing) {
    WindowRouter router(controller, selection, navigation, services());
    router.open("settings");
    // The router hands out a plain widget, and the cast gives access to tabButton and currentTab.
    // It yields null for another type, hence the assertion.
    auto* window = dynamic_cast<SettingsWindow*>(router.window("settings"));
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window->tabButton("permissions"), Qt::LeftButton);
    // Closing must only hide the window: the same pointer is used after it is opened again.
    window->close();
    router.open("settings");  // as the menu header's button does: no tab assigned
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->currentTab(), "permissions");
    // Already open on another pane: assigning switches it in place.
    navigation.tab.set("about");
    EXPECT_EQ(window->currentTab(), "about");
}

TEST_F(WindowTest, EveryShowingOfTheSettingsWindowRefreshesThePermissions) {
    SettingsWindow window(controller, navigation, services());
    // Counted from after the construction, so that only the showings are measured and not what
    // building the window or controller did.
    int before = permissions->refreshes;
    window.show();
    EXPECT_EQ(permissions->refreshes, before + 1);
    navigation.tab.set("recording");  // a tab switch does not refresh
    EXPECT_EQ(permissions->refreshes, before + 1);
    window.hide();
    window.show();
    EXPECT_EQ(permissions->refreshes, before + 2);
}

// Activating the application brings back the window that was active; the one
// asked for must still end up in front and active.
TEST_F(WindowTest, TheWindowOpenedEndsUpActiveOverTheOneThatWasActive) {
    // Activation requests reach the application through its event queue.
    auto settle = [](QWidget* expected) {
        // Waits in steps of 20 ms, at most 100 times, so about two seconds before it gives up. The
        // further 50 ms let a late request take the activation away again, and the window active
        // after that is the result.
        for (int i = 0; i < 100 && QApplication::activeWindow() != expected; ++i) QTest::qWait(20);
        QTest::qWait(50);
        return QApplication::activeWindow();
    };
    WindowRouter router(controller, selection, navigation, services());
    router.open("settings");
    QWidget* settings = router.window("settings");
    ASSERT_NE(settings, nullptr);
    // The settings window must really be active before the library opens. Otherwise the hook below
    // would have no earlier window to bring back and the test would prove nothing.
    ASSERT_EQ(settle(settings), settings);
    // Plays the part of the desktop: at the moment of activation it raises whichever window is
    // active. The router must therefore bring its own window forward in a way that still wins.
    router.activate = [] {
        QWidget* active = QApplication::activeWindow();
        if (!active) return;
        active->raise();
        active->activateWindow();
    };
    router.open("library");
    QWidget* library = router.window("library");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(settle(library), library);
}

TEST_F(WindowTest, TheRouterMakesEachWindowOnceAndOpensOnlyTheOneAsked) {
    WindowRouter router(controller, selection, navigation, services());
    int activations = 0;
    router.activate = [&] { ++activations; };
    // Asking for a window does not create it; the answer is null until it has been opened.
    EXPECT_EQ(router.window("library"), nullptr);
    EXPECT_EQ(router.window("settings"), nullptr);

    router.open("library");
    QWidget* library = router.window("library");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->windowTitle(), QStringLiteral("Murmelode Library"));
    EXPECT_EQ(library->size(), QSize(1000, 680));
    EXPECT_TRUE(library->isVisible());
    EXPECT_EQ(router.window("settings"), nullptr);
    EXPECT_EQ(activations, 1);

    library->close();
    router.open("library");
    EXPECT_EQ(router.window("library"), library);  // reused
    EXPECT_TRUE(library->isVisible());

    // The tab is chosen before the settings window exists, so the new window has to read the
    // current value and not wait for a change.
    navigation.tab.set("permissions");
    router.opener()("settings");
    auto* settingsWindow = dynamic_cast<SettingsWindow*>(router.window("settings"));
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_TRUE(settingsWindow->isVisible());
    EXPECT_EQ(settingsWindow->currentTab(), "permissions");
    // Two openings of the library and one of the settings make three. The callable returned by
    // opener thus activates just as open does, and a reused window counts like a new one.
    EXPECT_EQ(activations, 3);

    router.open("nothing");
    // An unknown name does not even activate the application, so the count stays at 3.
    EXPECT_EQ(activations, 3);
}

TEST_F(WindowTest, OpeningTheLibraryOnARecordingSelectsItFirstAndOnlyOnce) {
    WindowRouter router(controller, selection, navigation, services());
    int notifications = 0;
    auto watch = selection.selected.observe([&] { ++notifications; });
    std::optional<Uuid> seenWhenOpened;
    // The factory stands in for the real library window and notes the selection at the moment the
    // window is made. Finding the identifier there proves that it was selected before, so a new
    // window can start on it.
    router.setFactory("library", [&] {
        seenWhenOpened = selection.selected.get();
        return new QWidget;
    });
    Uuid id = Uuid::generate();
    router.open("library", id);
    EXPECT_EQ(seenWhenOpened, id);
    router.open("library", id);
    // The first opening changes the selection from empty to the identifier. The second sets an
    // equal value, which notifies nobody, so the count is 1.
    EXPECT_EQ(notifications, 1);
    // No identifier means no wish, not an empty selection, so what was selected stays.
    router.open("library", std::nullopt);  // keeps the selection
    EXPECT_EQ(selection.selected.get(), id);
}

}  // namespace
