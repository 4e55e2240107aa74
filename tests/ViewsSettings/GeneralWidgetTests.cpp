// The settings window's tab, and the General, Permissions and About panes,
// clicked as the user would.

#include "Core/RecordingStore.h"
#include "Views/Settings/PermissionsSettings.h"
#include "Views/WindowRouter.h"
#include "ViewsSettings/PaneHarness.h"

#include <QAccessible>
#include <QStackedWidget>
#include <QToolButton>

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using Status = Permissions::Status;

namespace {

using GeneralPaneTest = SettingsWindowTest;

// The chosen tab lives in navigation, which outlasts the window's closing. The window writes a
// user's click there and follows changes made there, so both directions are checked.
TEST_F(GeneralPaneTest, TheChosenTabSurvivesClosingAndReopening) {
    makeController();
    WindowRouter router(controller, selection, navigation, services());
    // The factory also keeps the new window in the fixture's own member, so the test looks at the
    // same window that the router opens.
    router.setFactory(WindowRouter::settings, [this] {
        window = std::make_unique<SettingsWindow>(controller, navigation, services(), extras());
        return window.get();
    });
    router.open(WindowRouter::settings);
    run();
    EXPECT_EQ(window->currentTab(), "general") << "a fresh run starts on General";
    EXPECT_EQ(window->size(), QSize(620, 560));

    QTest::mouseClick(window->tabButton("permissions"), Qt::LeftButton);
    EXPECT_EQ(navigation.tab(), "permissions") << "the user's click is written back";
    window->close();
    run();
    router.open(WindowRouter::settings);
    run();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->currentTab(), "permissions");
    EXPECT_EQ(window->size(), QSize(620, 560));

    // The menu's "Fix": the tab first, then the window; an open window switches.
    QTest::mouseClick(window->tabButton("about"), Qt::LeftButton);
    navigation.tab.set("permissions");
    router.open(WindowRouter::settings);
    run();
    EXPECT_EQ(window->currentTab(), "permissions");
    window->close();
    // This click comes after the window has closed and leaves "recording" as its last tab. The tab
    // set on navigation next must win over it, and it must do so as soon as open() returns,
    // without a run().
    QTest::mouseClick(window->tabButton("recording"), Qt::LeftButton);
    navigation.tab.set("permissions");
    router.open(WindowRouter::settings);
    EXPECT_EQ(window->currentTab(), "permissions");
    window.release();  // the router's window; it goes with the router
}

TEST_F(GeneralPaneTest, OpenPermissionsSwitchesToThePermissionsPane) {
    openWindow();
    // Taken after the window has opened, because opening refreshes too. A higher number afterwards
    // is then due to the switch of panes.
    const int refreshes = permissions->refreshes;
    click("openPermissionsButton");
    EXPECT_EQ(navigation.tab(), "permissions");
    EXPECT_EQ(window->currentTab(), "permissions");
    EXPECT_TRUE(window->isVisible());
    EXPECT_GT(permissions->refreshes, refreshes) << "the Permissions pane refreshes as it comes on screen";
}

// The microphone and screen recording decide the summary together: both have to be granted for the
// good news, and losing either brings the warning back. The symbol has to change along with the
// text.
TEST_F(GeneralPaneTest, TheSummaryFollowsTheTwoRequiredPermissions) {
    openWindow();
    EXPECT_EQ(text("permissionSummaryText"), "Some permissions are still needed");
    EXPECT_EQ(Symbols::nameOf(get<QWidget>("permissionSummary")), "exclamationmark.circle.fill");
    permissions->microphone.set(Status::granted);
    permissions->screenRecording.set(Status::granted);
    EXPECT_EQ(text("permissionSummaryText"), "All required permissions are allowed");
    EXPECT_EQ(Symbols::nameOf(get<QWidget>("permissionSummary")), "checkmark.circle.fill");
    permissions->screenRecording.set(Status::denied);
    EXPECT_EQ(text("permissionSummaryText"), "Some permissions are still needed");
}

// The refresh count stands for the polling, and time moves only through exec->advanceBy, so the
// 1.5 second interval can be checked exactly and without waiting.
TEST_F(GeneralPaneTest, ThePermissionsPanePollsOnlyWhileShown) {
    navigation.tab.set("permissions");
    openWindow();
    auto* pane = get<PermissionsSettings>("permissionsPane");
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isPolling());
    const int atShow = permissions->refreshes;
    EXPECT_GE(atShow, 2) << "the window's refresh and the pane's own";
    // At 1.4 seconds nothing has happened yet. Another 0.1 completes the first interval, and a
    // further 1.5 the second.
    exec->advanceBy(1.4);
    EXPECT_EQ(permissions->refreshes, atShow);
    exec->advanceBy(0.1);
    EXPECT_EQ(permissions->refreshes, atShow + 1);
    exec->advanceBy(1.5);
    EXPECT_EQ(permissions->refreshes, atShow + 2);

    // Another tab: polling stops.
    QTest::mouseClick(window->tabButton("general"), Qt::LeftButton);
    EXPECT_FALSE(pane->isPolling());
    const int away = permissions->refreshes;
    // Six seconds would hold four intervals, so a loop left running could not go unnoticed.
    exec->advanceBy(6);
    EXPECT_EQ(permissions->refreshes, away);

    // Back: a refresh at once, then the loop again.
    QTest::mouseClick(window->tabButton("permissions"), Qt::LeftButton);
    // Exactly one more, at once: changing tabs brings the pane's own refresh, without the window's
    // that came with opening.
    EXPECT_EQ(permissions->refreshes, away + 1);
    exec->advanceBy(1.5);
    EXPECT_EQ(permissions->refreshes, away + 2);

    // Closing the window stops it too.
    window->close();
    // The permissions tab is still the current one here, so it is the closing of the window that
    // must end the polling, not a change of tab.
    EXPECT_FALSE(pane->isPolling());
    const int closed = permissions->refreshes;
    exec->advanceBy(6);
    EXPECT_EQ(permissions->refreshes, closed);
}

// All cases run on one open window, and each sets the status of its own row, so this also shows
// that the rows follow a change while they are on screen.
TEST_F(GeneralPaneTest, EachPermissionRowsTrailingControl) {
    navigation.tab.set("permissions");
    openWindow();
    // The status pointer says which permission a case changes and row gives the start of its
    // widgets' names, so one loop can serve all the permissions.
    struct Case {
        const char* row;
        Observed<Status>* status;
        Status value;
        const char* button;  // nullptr: "Allowed" shows instead
        bool green;
    };
    const Case cases[] = {
        {"microphone", &permissions->microphone, Status::notAsked, "Allow…", false},
        {"microphone", &permissions->microphone, Status::denied, "Open Settings…", false},
        {"microphone", &permissions->microphone, Status::granted, nullptr, true},
        // Only granted or denied: before the first probe they read as denied.
        {"screenRecording", &permissions->screenRecording, Status::notAsked, "Open Settings…", false},
        {"screenRecording", &permissions->screenRecording, Status::denied, "Open Settings…", false},
        {"screenRecording", &permissions->screenRecording, Status::granted, nullptr, true},
        {"accessibility", &permissions->accessibility, Status::notAsked, "Open Settings…", false},
        {"accessibility", &permissions->accessibility, Status::granted, nullptr, true},
        {"speechRecognition", &permissions->speechRecognition, Status::notAsked, "Allow…", false},
        {"speechRecognition", &permissions->speechRecognition, Status::denied, "Open Settings…", false},
        {"notifications", &permissions->notifications, Status::notAsked, "Allow…", false},
        {"notifications", &permissions->notifications, Status::granted, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " " + std::to_string(int(c.value)));
        // The row must be up to date as soon as the status is set; there is no run() before the
        // checks.
        c.status->set(c.value);
        const std::string row = c.row;
        // The names are built from the row: "microphone" leads to "microphoneButton",
        // "microphoneAllowed" and "microphoneTile". The button and the "Allowed" mark exclude each
        // other, so one of them is visible in every case.
        auto* button = get<QPushButton>((row + "Button").c_str());
        auto* allowed = get<QWidget>((row + "Allowed").c_str());
        auto* tile = get<QWidget>((row + "Tile").c_str());
        ASSERT_TRUE(button && allowed && tile);
        EXPECT_EQ(button->isVisible(), c.button != nullptr);
        EXPECT_EQ(allowed->isVisible(), c.button == nullptr);
        if (c.button) EXPECT_EQ(button->text().toStdString(), c.button);
        EXPECT_EQ(tile->property("tint").toString(),
                  Style::color(c.green ? SystemColor::green : SystemColor::orange).name());
    }
    EXPECT_EQ(text("screenRecordingAllowedText"), "Allowed");

    // The header follows the two required ones only.
    permissions->microphone.set(Status::granted);
    permissions->screenRecording.set(Status::granted);
    // Accessibility is denied and the header still says that all is set, since it is not one of
    // the two required permissions.
    permissions->accessibility.set(Status::denied);
    EXPECT_EQ(text("permissionsHeaderTitle"), "You're all set");
    permissions->screenRecording.set(Status::denied);
    EXPECT_EQ(text("permissionsHeaderTitle"), "Murmelode needs a few permissions");

    // The screen row's button asks again (a fresh look at the desktop).
    const int refreshes = permissions->refreshes;
    click("screenRecordingButton");
    EXPECT_GT(permissions->refreshes, refreshes);
}

// The check box shows what the desktop reports, not what was clicked. A click switches the box by
// itself, so after a refusal the pane has to put it back.
TEST_F(GeneralPaneTest, ARefusedLoginItemChangePutsTheToggleBack) {
    openWindow();
    auto* toggle = get<QCheckBox>("launchAtLoginToggle");
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    // The stand-in desktop has no login item: the change is refused.
    click("launchAtLoginToggle");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(permissions->launchAtLogin());
    // The real state shows whenever it changes.
    permissions->launchAtLogin.set(true);
    EXPECT_TRUE(toggle->isChecked());
    // This click asks to switch the login item off. That is refused as well, so the box returns to
    // on: the state is restored, not simply cleared.
    click("launchAtLoginToggle");
    EXPECT_TRUE(toggle->isChecked()) << "still on";
}

TEST_F(GeneralPaneTest, TogglesAndPickerWriteTheSettings) {
    openWindow();
    click("showTimerToggle");
    EXPECT_FALSE(settings->showTimerInMenuBar());
    click("autoStopToggle");
    EXPECT_FALSE(settings->autoStopWhenZoomEnds());
    EXPECT_THAT(rows("zoomStartPicker"),
                ::testing::ElementsAre("Manual – I start recordings myself", "Ask me when a Zoom meeting starts",
                                       "Record automatically"));
    // Row 1, asking first, is selected while nothing has been chosen.
    EXPECT_EQ(selected("zoomStartPicker"), 1);
    choose("zoomStartPicker", 2);
    EXPECT_EQ(settings->zoomStartMode(), ZoomStartMode::automatic);
    settings->zoomStartMode.set(ZoomStartMode::manual);
    EXPECT_EQ(selected("zoomStartPicker"), 0) << "changes made elsewhere show";

    auto* updates = get<QCheckBox>("automaticUpdatesToggle");
    EXPECT_TRUE(updates->isChecked());
    click("automaticUpdatesToggle");
    EXPECT_FALSE(updater()->automaticallyChecks());
    // The updater's state is followed in both directions: a click reaches it, and a change made on
    // it directly shows in the box.
    updater()->setAutomaticallyChecks(true);
    EXPECT_TRUE(updates->isChecked());
}

// What an assistive tool does to a check box: the Toggle action of its
// accessible interface, which switches it without a click.
bool toggleAsAssistiveTool(QCheckBox* box) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    // Returns false when the box offers no accessible actions, so the caller's ASSERT_TRUE fails
    // there instead of going on with an unchanged box.
    if (!accessible || !accessible->actionInterface()) return false;
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    return true;
}

TEST_F(GeneralPaneTest, ChangesMadeByAnAssistiveToolAreStoredButThePanesOwnDisplayWritesNothing) {
    // The setting is a pointer to a member of AppSettings, so the table can name a setting without
    // having an object yet. The loop joins it with the fixture's settings.
    struct Toggle {
        const char* tab;
        const char* name;
        Setting<bool> AppSettings::*setting;
    };
    const std::vector<Toggle> toggles{
        {"general", "showTimerToggle", &AppSettings::showTimerInMenuBar},
        {"general", "autoStopToggle", &AppSettings::autoStopWhenZoomEnds},
        {"recording", "includeMicrophoneToggle", &AppSettings::includeMicrophone},
        {"recording", "followZoomMuteToggle", &AppSettings::followZoomMute},
        {"transcription", "autoTranscribeToggle", &AppSettings::autoTranscribe},
        {"transcription", "labelMyVoiceToggle", &AppSettings::labelMyVoice},
        {"drive", "driveSyncToggle", &AppSettings::driveSyncEnabled},
        {"drive", "driveIncludeMediaToggle", &AppSettings::driveIncludeMedia},
        {"drive", "driveIncludeTranscriptToggle", &AppSettings::driveIncludeTranscript},
    };
    openWindow();
    for (const auto& t : toggles) {
        SCOPED_TRACE(t.name);
        // The box's own tab is brought up first, as the table covers several panes.
        showTab(t.tab);
        auto* box = get<QCheckBox>(t.name);
        ASSERT_TRUE(box);
        Setting<bool>& setting = (*settings).*t.setting;
        const bool before = setting();
        ASSERT_EQ(box->isChecked(), before);
        int writes = defaults->writes();
        ASSERT_TRUE(toggleAsAssistiveTool(box));
        run();
        EXPECT_EQ(box->isChecked(), !before);
        EXPECT_EQ(setting(), !before) << "the switched box was not stored";
        // Exactly one write: none would mean that the switch was not stored, and two that the pane
        // wrote its own display back.
        EXPECT_EQ(defaults->writes(), writes + 1);
        // Read from the store under the setting's own key, so the value has left memory and
        // arrived where the next start would look.
        EXPECT_EQ(defaults->boolean(setting.key()), !before);

        // A change made elsewhere shows in the box and is written once, by its setter.
        writes = defaults->writes();
        // This also restores the value for the rows that follow. The follow toggle is disabled
        // while the microphone is left out, so includeMicrophone has to be on again before
        // followZoomMuteToggle has its turn.
        setting.set(before);
        run();
        EXPECT_EQ(box->isChecked(), before);
        EXPECT_EQ(defaults->writes(), writes + 1);
    }

    // A row set without the list (as an assistive tool or the keyboard does) is stored too,
    // and the picker's own display of a value set elsewhere writes nothing more.
    showTab("general");
    auto* picker = get<QComboBox>("zoomStartPicker");
    int writes = defaults->writes();
    // Sets the row from code, which changes the index but does not emit activated. A pane
    // listening for that signal alone would miss it. The mode starts at row 1, so row 0 is a real
    // change.
    picker->setCurrentIndex(0);
    run();
    EXPECT_EQ(settings->zoomStartMode(), ZoomStartMode::manual);
    EXPECT_EQ(defaults->writes(), writes + 1);
    writes = defaults->writes();
    settings->zoomStartMode.set(ZoomStartMode::automatic);
    run();
    EXPECT_EQ(picker->currentIndex(), 2);
    // The one write belongs to the setter. If the picker stored the row it had just been given,
    // there would be two.
    EXPECT_EQ(defaults->writes(), writes + 1);

    // "Open Murmelode when I log in" still shows the real state when the desktop refuses.
    auto* login = get<QCheckBox>("launchAtLoginToggle");
    ASSERT_TRUE(toggleAsAssistiveTool(login));
    run();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(permissions->launchAtLogin());
}

TEST_F(GeneralPaneTest, ChangeStoresTheFolderReloadsTheLibraryAndWaitsWhileRecording) {
    const fs::path other = dir / "home" / "Elsewhere";
    const fs::path saved = library;
    // The record helper writes into library, so it is pointed at the other folder for one
    // recording and then put back. The window opens on a library that is still empty, and the
    // recording can appear only by a change of folder.
    library = other;
    writeReadyRecord("Old talk");
    library = saved;
    openWindow();
    EXPECT_TRUE(store->recordings().empty());

    click("showSaveFolderButton");
    EXPECT_THAT(desktop->openedFolders, ::testing::ElementsAre(library));

    // Cancelled: nothing changes.
    click("changeSaveFolderButton");
    // No answer has been queued, which the dialog treats as cancelled. The request is recorded all
    // the same, so its prompt and starting folder can be checked.
    ASSERT_EQ(dialogs->folderRequests.size(), 1u);
    EXPECT_EQ(dialogs->folderRequests[0].prompt, "Use This Folder");
    EXPECT_EQ(dialogs->folderRequests[0].start, library);
    EXPECT_EQ(settings->saveFolderPath(), library.string());

    // This time the answer is there before the click. Storing the path is not enough: the store
    // has to read the new folder as well, which the one recording found there proves.
    dialogs->folderAnswers.push_back(other);
    click("changeSaveFolderButton");
    EXPECT_EQ(settings->saveFolderPath(), other.string());
    ASSERT_EQ(store->recordings().size(), 1u) << "the library was read from the new folder";
    EXPECT_EQ(text("saveFolderPath"), "~/Elsewhere");

    // While a recording runs the folder stays put.
    startRecording();
    // The same button is checked again after the recording, so it is disabled and enabled in place
    // while the window stays open.
    auto* change = get<QPushButton>("changeSaveFolderButton");
    EXPECT_FALSE(change->isEnabled());
    EXPECT_TRUE(shown("changeSaveFolderNote"));
    EXPECT_FALSE(text("changeSaveFolderNote").isEmpty());
    controller->stopRecording();
    run();
    // The button is checked after the work that follows a stop has finished too, not right after
    // stopRecording().
    finishEverything();
    EXPECT_TRUE(change->isEnabled());
    EXPECT_FALSE(shown("changeSaveFolderNote"));
}

// One click has to do two things: bring the application forward and start a check whose answer
// arrives as a notification.
TEST_F(GeneralPaneTest, TheAboutPaneReachesTheUpdater) {
    navigation.tab.set("about");
    openWindow();
    EXPECT_EQ(text("aboutName"), "Murmelode");
    // The two ends of the text are compared and the number between them is left open, so a new
    // version does not break the test.
    EXPECT_TRUE(text("aboutVersion").endsWith(QStringLiteral(") · Beta")));
    EXPECT_TRUE(text("aboutVersion").startsWith(QStringLiteral("Version ")));
    EXPECT_EQ(text("checkForUpdatesButton"), "Check for Updates…");
    // Counted just before the click, so notifications posted earlier do not matter.
    const auto before = notifier->posted.size();
    click("checkForUpdatesButton");
    EXPECT_EQ(activations, 1) << "the application comes forward first";
    EXPECT_EQ(notifier->posted.size(), before + 1) << "the check reports its answer";
}

}  // namespace
