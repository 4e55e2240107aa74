// The menu-bar window's widgets over a controller with fakes, offscreen: found by
// object name and clicked as a person would.

#include "App/AppDelegate.h"
#include "Views/Components/Components.h"
#include "Views/Components/Symbols.h"
#include "Views/MenuBar/MenuBarView.h"
#include "Views/MenuBar/MenuBarWidgets.h"
#include "Views/MenuBar/RecordingCard.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/WindowRouter.h"
#include "support/ViewHarness.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <map>

using namespace murmelode;
using namespace murmelode::MenuBar;
using Phase = AppController::Phase;
using Status = Permissions::Status;

namespace {

// Gathers what the window asks of its surroundings: the actions write into lists and counters that
// the tests read. The quit and popup fixtures below derive from it.
class MenuBarWindowTest : public test::ViewTest {
protected:
    void make() {
        makeController();
        // Both permissions are granted before the view is built, so a test starts without the
        // permissions banner and sets a missing permission itself.
        permissions->microphone.set(Status::granted);
        permissions->screenRecording.set(Status::granted);
        MenuBarActions actions;
        // Each request is recorded, then passed on if a router exists. The pointer is read at the
        // time of the call, so a test may create the router after make().
        actions.open = [this](const std::string& id, const std::optional<Uuid>& select) {
            opened.emplace_back(id, select);
            if (router) router->open(id, select);
        };
        actions.quit = [this] { ++quits; };
        // The anchor arrives as a view of text owned elsewhere, so it is stored as a string of its
        // own.
        actions.openPrivacyPane = [this](std::string_view anchor) { privacyPanes.emplace_back(anchor); };
        actions.relaunch = [this] { ++relaunches; };
        view = std::make_unique<MenuBarView>(controller, navigation, services(), actions);
        view->show();
        QApplication::processEvents();
    }

    // Looks through all descendants for the name and the type together; a widget with the right
    // name but another type counts as not found. A miss is recorded as a failure and returns null,
    // and the test goes on.
    template <typename T = QWidget>
    T* find(const char* name) const {
        auto* widget = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Asks whether the widget would show if the view itself were on screen. A misspelt name gives
    // false but also fails in find(), so an EXPECT_FALSE on it can't pass unnoticed.
    bool shown(const char* name) const {
        auto* widget = find(name);
        return widget && widget->isVisibleTo(view.get());
    }
    // Requires a visible, enabled widget, because a person could press no other. A failed ASSERT
    // leaves only this helper: the test is marked as failed but carries on after the call.
    void click(const char* name) {
        auto* widget = find(name);
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible()) << name;
        ASSERT_TRUE(widget->isEnabled()) << name;
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // Declared before the view, and so destroyed after it.
    std::unique_ptr<WindowRouter> router;
    std::unique_ptr<MenuBarView> view;
    std::vector<std::pair<std::string, std::optional<Uuid>>> opened;
    std::vector<std::string> privacyPanes;
    int quits = 0;
    int relaunches = 0;
};

TEST_F(MenuBarWindowTest, TwoQuickClicksOnARecordOptionStartOneRecordingAndTheCardReplacesThePanel) {
    make();
    EXPECT_EQ(view->statusText(), "Ready to record");
    EXPECT_EQ(view->width(), 340);
    for (const char* name : {"recordOptions", "microphoneSwitch", "footer", "divider"})
        EXPECT_TRUE(shown(name)) << name;
    for (const char* name : {"recordingCard", "permissionsBanner", "zoomBanner", "errorBanner", "recent"})
        EXPECT_FALSE(shown(name)) << name;
    auto* zoom = find<RecordOptionButton>("recordZoom");
    EXPECT_EQ(zoom->accessibleName(), "Record Zoom Meeting");
    // Kept to show later that the window changes its height when the card takes the panel's place.
    int idleHeight = view->height();

    // Holds the first recording at its start, so that both clicks fall before it is running.
    sessions.prepare = [](test::FakeCaptureSession& s) { s.startGate.close(); };
    QTest::mouseClick(zoom, Qt::LeftButton);
    // The second arrives before anything was redrawn.
    zoom->click();
    run();
    EXPECT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    EXPECT_EQ(view->statusText(), "Starting…");
    EXPECT_TRUE(shown("recordingCard"));
    EXPECT_FALSE(shown("recordOptions"));
    EXPECT_FALSE(shown("microphoneSwitch"));
    EXPECT_EQ(find<QLabel>("cardTitle")->text(), "Starting…");
    // The card is already there while the session starts, but its buttons stay disabled until the
    // recording runs.
    EXPECT_FALSE(find("cardControls")->isEnabled());
    EXPECT_TRUE(shown("stillDot"));
    EXPECT_FALSE(shown("pulsingDot"));
    EXPECT_NE(view->height(), idleHeight);

    sessions.last()->startGate.open();
    run();
    EXPECT_EQ(view->statusText(), "Recording");
    EXPECT_EQ(find<QLabel>("cardTitle")->text(), "Zoom Meeting");
    EXPECT_TRUE(shown("pulsingDot"));
    EXPECT_TRUE(find("cardControls")->isEnabled());

    click("pauseButton");
    EXPECT_EQ(view->statusText(), "Paused");
    EXPECT_EQ(find<QPushButton>("pauseButton")->text(), "Resume");
    EXPECT_TRUE(shown("stillDot"));

    // Holds the render, so that the saving is still going on when the recent list is checked.
    media->renderGate.close();
    click("stopButton");
    // Read before run(), while the controller is still stopping.
    EXPECT_EQ(view->statusText(), "Saving…");
    EXPECT_FALSE(find("cardControls")->isEnabled());
    run();
    // Idle again; the stopped recording is listed with its activity.
    EXPECT_EQ(view->statusText(), "Ready to record");
    EXPECT_TRUE(shown("recordOptions"));
    ASSERT_EQ(view->recentRows().size(), 1u);
    EXPECT_TRUE(view->recentRows()[0]->row().secondLineIsActivity);
    EXPECT_TRUE(view->recentRows()[0]->spinner()->isVisible());
}

TEST_F(MenuBarWindowTest, FixSelectsThePermissionsTabAndShowsTheSettingsWindow) {
    make();
    router = std::make_unique<WindowRouter>(controller, selection, navigation, services());
    // The count is taken before the banner appears, so the check below measures the one refresh
    // its appearance causes.
    int refreshes = permissions->refreshes;
    permissions->microphone.set(Status::notAsked);
    QApplication::processEvents();
    EXPECT_TRUE(shown("permissionsBanner"));
    // It refreshed the states as it came on screen.
    EXPECT_EQ(permissions->refreshes, refreshes + 1);

    // The settings window opened on another tab first.
    router->open("settings");
    auto* window = dynamic_cast<SettingsWindow*>(router->window("settings"));
    ASSERT_NE(window, nullptr);
    // Hidden but kept, so that the visibility checked after the click can only come from the Fix
    // button.
    window->hide();
    EXPECT_EQ(window->currentTab(), "general");

    click("fixButton");
    // Two effects are checked: the shared navigation holds the new tab, and the window that
    // already exists has followed it.
    EXPECT_EQ(navigation.tab.get(), "permissions");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->currentTab(), "permissions");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back().first, "settings");

    // The header's button opens it on the tab chosen last.
    window->hide();
    click("settingsButton");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->currentTab(), "permissions");
    EXPECT_EQ(find<QToolButton>("settingsButton")->toolTip(), "Settings");

    // The banner follows the permission by itself, with no click or reopening.
    permissions->microphone.set(Status::granted);
    EXPECT_FALSE(shown("permissionsBanner"));
}

TEST_F(MenuBarWindowTest, BannersAndTheStatusLineFollowZoomAndPermissions) {
    make();
    // The first four fields are set on the fakes, the last three are what the window must show for
    // them.
    struct Case {
        Status microphone, screen;
        bool meeting, zoomRunning;
        bool permissionsBanner, zoomBanner;
        const char* status;
    };
    // The second row shows that a permission not asked for yet counts as missing, the third that
    // an active meeting takes precedence over Zoom merely being open, and the fourth that the
    // meeting counts even while Zoom isn't reported as running. The last row must leave the
    // meeting active and the permissions granted, because the click after the loop needs the Zoom
    // banner.
    const Case cases[] = {
        {Status::granted, Status::granted, false, false, false, false, "Ready to record"},
        {Status::notAsked, Status::granted, false, true, true, false, "Zoom is open · ready"},
        {Status::granted, Status::denied, true, true, true, true, "Zoom meeting in progress"},
        {Status::granted, Status::granted, true, false, false, true, "Zoom meeting in progress"},
    };
    for (const auto& c : cases) {
        permissions->microphone.set(c.microphone);
        permissions->screenRecording.set(c.screen);
        zoom->isMeetingActive.set(c.meeting);
        zoom->isZoomRunning.set(c.zoomRunning);
        EXPECT_EQ(shown("permissionsBanner"), c.permissionsBanner) << c.status;
        EXPECT_EQ(shown("zoomBanner"), c.zoomBanner) << c.status;
        // The expected texts contain a middle dot, so they are converted explicitly from UTF-8.
        EXPECT_EQ(view->statusText(), QString::fromUtf8(c.status));
    }
    // The banner's "Record" starts the Zoom recording.
    click("zoomRecordButton");
    run();
    ASSERT_EQ(sessions.made.size(), 1u);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::zoom);
    // The meeting is still active here, so it is the recording that hides the banner.
    EXPECT_FALSE(shown("zoomBanner"));
    EXPECT_FALSE(shown("permissionsBanner"));
    // While recording the Zoom texts are not consulted.
    EXPECT_EQ(view->statusText(), "Recording");
}

TEST_F(MenuBarWindowTest, TheErrorBannerShowsPlainTextItsPermissionButtonsAndCloses) {
    make();
    // The message carries markup and an ampersand on purpose: it has to appear character for
    // character, not as formatted text.
    const std::string message =
        "<b>Recording</b> was interrupted: the device & its <i>stream</i> went away. "
        "A second sentence, long enough to wrap onto another line of the banner.";
    controller->errorMessage.set(message);
    EXPECT_TRUE(shown("errorBanner"));
    // A message alone gives no permission buttons; those wait for the separate flag set below.
    EXPECT_FALSE(shown("errorPermissionButtons"));
    auto* text = find<QLabel>("errorMessage");
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text().toStdString(), message);
    EXPECT_TRUE(text->wordWrap());
    // The label gets its wrapped height only when the layout has run.
    QApplication::processEvents();
    // Asks for about two lines with a little slack: for a font 16 pixels high the label must be
    // taller than 30.
    EXPECT_GT(text->height(), text->fontMetrics().height() * 2 - 2);

    controller->permissionProblem.set(true);
    EXPECT_TRUE(shown("errorPermissionButtons"));
    struct Case {
        Status microphone;
        const char* anchor;
    };
    // Screen recording stays granted from make(), so only the microphone varies: as long as it
    // isn't granted its pane is opened, otherwise the screen capture pane.
    for (const Case& c : {Case{Status::denied, "Privacy_Microphone"}, Case{Status::notAsked, "Privacy_Microphone"},
                          Case{Status::granted, "Privacy_ScreenCapture"}}) {
        permissions->microphone.set(c.microphone);
        click("openSettingsButton");
        ASSERT_FALSE(privacyPanes.empty());
        EXPECT_EQ(privacyPanes.back(), c.anchor);
    }
    click("relaunchButton");
    EXPECT_EQ(relaunches, 1);

    click("closeErrorButton");
    EXPECT_FALSE(controller->errorMessage.get().has_value());
    // Closing clears the message but leaves the problem flag set. The banner goes all the same, so
    // it depends on the message.
    EXPECT_TRUE(controller->permissionProblem.get());
    EXPECT_FALSE(shown("errorBanner"));
}

TEST_F(MenuBarWindowTest, TheMicrophoneSwitchIsTheSettingAndRecordOptionsShowTheirHoverLook) {
    make();
    // The switch and the setting are tied both ways: the click below has to reach the setting, and
    // a change of the setting has to reach the switch and its symbol.
    auto* toggle = find<MicrophoneSwitch>("microphoneSwitch");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->symbol(), "mic.fill");
    EXPECT_EQ(toggle->accessibleName(), "Record my microphone in Zoom / Mac audio");
    click("microphoneSwitch");
    EXPECT_FALSE(settings->includeMicrophone.get());
    EXPECT_EQ(toggle->symbol(), "mic.slash.fill");
    settings->includeMicrophone.set(true);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->symbol(), "mic.fill");

    auto* row = find<RecordOptionButton>("recordInPerson");
    // Taken before the pointer enters, to show afterwards that the hover look doesn't change the
    // row's size.
    QSize size = row->size();
    // The enter and leave events are sent straight to the row, so the test doesn't depend on where
    // the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isHovering());
    EXPECT_EQ(row->size(), size);
    // A click on the empty middle of the row counts.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2 + 40, row->height() / 2));
    run();
    // Stops the test here if nothing was started, since the next line reads the value inside.
    ASSERT_NE(controller->active.get(), std::nullopt);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::inPerson);
}

TEST_F(MenuBarWindowTest, TheMuteButtonAndNotesFollowBothMutes) {
    make();
    startRecording(RecordingSource::zoom);
    auto* mute = find<QPushButton>("muteButton");
    // The first two fields are the mute states to reach, the others the texts and symbol that must
    // follow from them.
    struct Case {
        bool clickMute;
        bool mutedInZoom;
        const char* label;
        const char* tooltip;
        const char* meterSymbol;
        const char* note;  // empty: none
    };
    // The two mutes are independent. Zoom's mute changes the meter symbol and the note but leaves
    // the button at "Mute", as the second row shows. When both are on, as in the third row, the
    // note for the mute made here wins.
    const Case cases[] = {
        {false, false, "Mute", "Mute your microphone in the recording", "mic.fill", ""},
        {false, true, "Mute", "Mute your microphone in the recording", "mic.slash.fill",
         "Muted in Zoom – your voice isn't recorded"},
        {true, true, "Unmute", "Your microphone is muted in the recording", "mic.slash.fill",
         "Microphone muted – only the meeting is recorded"},
        {true, false, "Unmute", "Your microphone is muted in the recording", "mic.slash.fill",
         "Microphone muted – only the meeting is recorded"},
    };
    for (const auto& c : cases) {
        // The field is the wanted state, not an order to click, so the button is pressed only when
        // the controller differs. Over the four rows that is once, at the third.
        if (c.clickMute != controller->isMicMuted.get()) click("muteButton");
        controller->isMutedInZoom.set(c.mutedInZoom);
        EXPECT_EQ(mute->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(mute->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(find<LevelMeter>("microphoneMeter")->symbol(), c.meterSymbol);
        // An empty note means that the note must be hidden, so its text is read only when one is
        // expected.
        EXPECT_EQ(shown("muteNote"), *c.note != 0) << c.note;
        if (*c.note) EXPECT_EQ(find<QLabel>("muteNoteText")->text(), QString::fromUtf8(c.note));
    }
    // Without the microphone: the meeting meter only.
    settings->includeMicrophone.set(false);
    EXPECT_FALSE(shown("microphoneRow"));
    EXPECT_FALSE(shown("muteNote"));
    EXPECT_TRUE(shown("meetingMeter"));
}

TEST_F(MenuBarWindowTest, TheVideoLineAndTheInPersonCard) {
    make();
    // The video line is built from this description, with "Video: " put before it.
    sessions.prepare = [](test::FakeCaptureSession& s) { s.description = "Zoom meeting window"; };
    startRecording(RecordingSource::zoom);
    EXPECT_TRUE(shown("videoLine"));
    EXPECT_EQ(find<ElidedLabel>("videoText")->text(), "Video: Zoom meeting window");
    controller->stopRecording();
    finishEverything();
    // Removes the hook, so the in-person session isn't given the Zoom description.
    sessions.prepare = nullptr;
    // Turned off to show that the setting doesn't apply to an in-person recording, whose
    // microphone row is expected below all the same.
    settings->includeMicrophone.set(false);
    startRecording(RecordingSource::inPerson);
    EXPECT_FALSE(shown("videoLine"));
    EXPECT_FALSE(shown("meetingMeter"));
    EXPECT_TRUE(shown("microphoneRow"));
    EXPECT_EQ(find<QLabel>("cardTitle")->text(), "In-Person Meeting");
    // 65 seconds are one minute and five seconds, shown with two digits each.
    exec->advanceBy(65.0);
    EXPECT_EQ(find<QLabel>("elapsedTime")->text(), "01:05");
}

TEST_F(MenuBarWindowTest, DiscardAsksInlineAndAPhaseChangeClosesTheQuestion) {
    make();
    startRecording();
    click("trashButton");
    EXPECT_TRUE(shown("discardConfirmation"));
    // The question takes the place of the controls, so the two are not shown together.
    EXPECT_FALSE(shown("cardControls"));
    click("keepRecordingButton");
    EXPECT_FALSE(shown("discardConfirmation"));
    EXPECT_TRUE(shown("cardControls"));

    // The recording stops by itself while the question is open.
    click("trashButton");
    media->renderGate.close();
    controller->stopRecording();
    EXPECT_FALSE(shown("discardConfirmation"));
    // The controls come back with the question gone, but disabled, because the recording is being
    // stopped.
    EXPECT_TRUE(shown("cardControls"));
    EXPECT_FALSE(find("cardControls")->isEnabled());
    finishEverything();

    startRecording();
    click("trashButton");
    click("discardButton");
    EXPECT_FALSE(view->card()->isConfirmingDiscard());
    // Discarding goes through the same stopping phase as a normal stop. The recording is moved to
    // the trash by the time everything has finished.
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    finishEverything();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    // Two recordings were made in this test, and only the discarded one may have been moved.
    EXPECT_EQ(trash->moved().size(), 1u);
}

TEST_F(MenuBarWindowTest, TheRecentListShowsAtMostFourNeverTheOneBeingCaptured) {
    std::vector<Recording> written;
    // Writes six records a day apart, two more than the list shows, so that the limit has
    // something to cut off.
    for (int i = 0; i < 6; ++i)
        written.push_back(writeReadyRecord("2025-03-0" + std::to_string(i + 1) + " 10-00 Meeting " + std::to_string(i),
                                           Date{} + std::chrono::hours(24 * i)));
    make();
    startRecording();
    // The id is noted because this seventh record is in the store but must not appear in a row.
    auto captured = controller->active.get()->id;
    auto rows = view->recentRows();
    ASSERT_EQ(rows.size(), 4u);
    for (auto* row : rows) {
        EXPECT_NE(row->row().id, captured);
        EXPECT_EQ(row->objectName(), "recentRow");
        EXPECT_EQ(row->accessibleName(), QString::fromStdString(row->row().title));
    }
    // The store's first entry is the recording being captured, so the first row must be the second
    // entry.
    EXPECT_EQ(rows[0]->row().id, store->recordings()[1].id);
    EXPECT_TRUE(shown("recent"));

    // A click opens the library on that recording.
    QTest::mouseClick(rows[2], Qt::LeftButton);
    ASSERT_FALSE(opened.empty());
    // The request names the window and carries the id of the clicked row, so the library can
    // select it.
    EXPECT_EQ(opened.back().first, "library");
    EXPECT_EQ(opened.back().second, rows[2]->row().id);
}

TEST_F(MenuBarWindowTest, RecentRowsShowTheSpinnerAndEachIndicator) {
    // Only the controller is made, not the window: the rows are decided from a list built here and
    // put into buttons one by one.
    makeController();
    std::vector<Recording> recordings;
    // This local helper hides the fixture's make() for the rest of the test. It returns the new
    // id, so that an activity can be attached to a record.
    auto make = [&](const char* title, ProcessingState state, TranscriptState transcript) {
        Recording r;
        r.id = Uuid::generate();
        r.title = title;
        r.state = state;
        r.transcriptState = transcript;
        recordings.push_back(r);
        return r.id;
    };
    auto saving = make("Saving", ProcessingState::processing, TranscriptState::none);
    make("Transcribed", ProcessingState::ready, TranscriptState::done);
    make("Failed", ProcessingState::failed, TranscriptState::none);
    make("Plain", ProcessingState::ready, TranscriptState::none);
    // Only the first record has an activity, and that is what gives its row the spinner.
    std::map<Uuid, std::string> activities{{saving, "Saving recording…"}};
    auto rows = recentRows(recordings, activities);
    std::vector<std::string> symbols;
    for (auto& row : rows) {
        RecentRowButton button(row);
        symbols.push_back(button.indicatorSymbol());
        // The button itself is not shown in this loop, so the spinner's visibility is asked
        // relative to the button; isVisible() would be false in all cases.
        EXPECT_EQ(button.spinner()->isVisibleTo(&button), row.indicator == RecentIndicator::spinner);
        for (const auto& s : {button.indicatorSymbol(), button.row().symbol})
            if (!s.empty()) EXPECT_TRUE(Symbols::resolves(s)) << s;
    }
    // The row with the spinner and the plain one have no symbol, so both give an empty string. The
    // order is that of the records.
    EXPECT_EQ(symbols, (std::vector<std::string>{"", "text.quote", "exclamationmark.triangle", ""}));
}

TEST_F(MenuBarWindowTest, FooterOpensTheLibraryTheFolderAndQuits) {
    make();
    click("libraryButton");
    ASSERT_EQ(opened.size(), 1u);
    // The footer opens the library without choosing a recording, unlike a click on a recent row.
    EXPECT_EQ(opened[0], (std::pair<std::string, std::optional<Uuid>>{"library", std::nullopt}));
    // A path with a tilde shows whether the folder is expanded before it is handed to the desktop:
    // it must still end in "Meetings" but no longer begin with '~'.
    settings->saveFolderPath.set("~/Meetings");
    click("folderButton");
    ASSERT_EQ(desktop->openedFolders.size(), 1u);
    EXPECT_EQ(desktop->openedFolders[0], store->saveFolder());
    EXPECT_EQ(desktop->openedFolders[0].filename(), "Meetings");
    EXPECT_NE(desktop->openedFolders[0].string().front(), '~');
    click("quitButton");
    EXPECT_EQ(quits, 1);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    std::map<QObject*, int> counts;
    // Only counts. Returning false passes the event on, so the widget still paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++counts[watched];
        return false;
    }
};

TEST_F(MenuBarWindowTest, ALevelChangeRepaintsOnlyItsMeter) {
    make();
    startRecording(RecordingSource::zoom);
    // Lets the paints caused by the start of the recording happen before counting begins.
    QApplication::processEvents();
    auto* microphone = find<LevelMeter>("microphoneMeter");
    auto* meeting = find<LevelMeter>("meetingMeter");
    auto* time = find<QLabel>("elapsedTime");
    auto* title = find<QLabel>("cardTitle");
    auto* mute = find<QPushButton>("muteButton");
    // Tells a repaint of one meter from a refresh of the whole card, which would raise this
    // number.
    int refreshes = view->card()->refreshCount();
    PaintCounter counter;
    // The list's type is spelled out because the pointers have different types, from which no
    // common one would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{microphone, meeting, time, title, mute})
        w->installEventFilter(&counter);

    controller->micLevel.set(0.6f);
    QApplication::processEvents();
    // At least one, since Qt decides how many paints an update takes. For the other widgets the
    // count has to be exactly zero.
    EXPECT_GE(counter.counts[microphone], 1);
    EXPECT_EQ(counter.counts[meeting], 0);
    EXPECT_EQ(counter.counts[time], 0);
    EXPECT_EQ(counter.counts[title], 0);
    EXPECT_EQ(view->card()->refreshCount(), refreshes);
    EXPECT_FLOAT_EQ(microphone->level(), 0.6f);

    counter.counts.clear();
    controller->meetingLevel.set(0.3f);
    QApplication::processEvents();
    EXPECT_EQ(view->card()->refreshCount(), refreshes);
    EXPECT_FLOAT_EQ(meeting->level(), 0.3f);
    // The microphone's meter keeps its earlier level, so the two levels don't mix.
    EXPECT_FLOAT_EQ(microphone->level(), 0.6f);
}

// ---- quitting through the menu ----

class MenuQuitTest : public MenuBarWindowTest {
protected:
    // Needs makeController() first, since the controller and executor are taken from the fixture.
    // The copied pointer keeps the controller alive as long as the delegate asks about it, and the
    // shared executor lets advanceBy() drive the delegate's waiting.
    void makeDelegate() {
        AppDelegate::Collaborators c;
        auto app = controller;
        c.subject = [app] { return QuitSubject::of(app); };
        // Counts instead of ending the process, so the test can see when the application would
        // have quit, and how often.
        c.terminate = [this] { ++terminations; };
        c.executor = exec;
        delegate = AppDelegate::create(std::move(c));
    }
    std::shared_ptr<AppDelegate> delegate;
    int terminations = 0;
};

TEST_F(MenuQuitTest, QuitWhileRecordingEndsOnlyAfterEveryRecordingIsStoppedAndProcessed) {
    // The window is built by hand here, because its quit action has to reach the delegate and not
    // the fixture's counter.
    makeController();
    makeDelegate();
    MenuBarActions actions;
    actions.quit = [this] { delegate->quitFromMenu(); };
    view = std::make_unique<MenuBarView>(controller, navigation, services(), actions);
    view->show();

    startRecording();
    // Holds the render, so the recording stays unprocessed after it has stopped.
    media->renderGate.close();
    click("quitButton");
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    // The phase is idle again while the render is still pending, so an idle phase alone isn't
    // enough to quit.
    EXPECT_TRUE(controller->isProcessing.get());
    exec->advanceBy(1.0);
    EXPECT_EQ(terminations, 0);

    // A recording started from the menu while the quit waits keeps it waiting.
    click("recordInPerson");
    run();
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    // The first recording can now finish, but the second is still running, and that alone must
    // hold the quit back.
    media->renderGate.open();
    run();
    exec->advanceBy(2.0);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(controller->phase.get(), Phase::recording);

    // A second Quit stops it and starts no second wait.
    media->renderGate.close();
    click("quitButton");
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    run();
    exec->advanceBy(1.0);
    // Both recordings are stopped by now; what still holds the quit back is the second one's
    // render.
    EXPECT_EQ(terminations, 0);
    media->renderGate.open();
    finishEverything();
    exec->advanceBy(1.0);
    EXPECT_FALSE(controller->isProcessing.get());
    // Exactly one, although Quit was clicked twice.
    EXPECT_EQ(terminations, 1);
}

// ---- the popup ----

TEST(MenuBarPopupPlacement, ThePopupOpensByTheIconOrThePointerInsideTheScreen) {
    const QRect screen(0, 0, 1280, 800);
    // The usable area starts at y 28 and ends at y 800, since 28 + 772 = 800.
    const QRect available(0, 28, 1280, 772);  // a panel on top
    const QSize size(340, 500);
    struct Case {
        std::optional<QRect> anchor;
        QPoint pointer;
        QPoint expected;
    };
    // Centred means half the popup's width, 170, to each side. In the first case the icon's middle
    // is 600 + 12 = 612, so x is 442. In the second 1268 - 170 = 1098 is pulled back to 1280 - 340
    // = 940. In the third x would be -58 and becomes 0, while y is 776 - 500 = 276. In the last,
    // 700 + 500 passes the lower edge, so the popup goes above the pointer, at 200.
    const Case cases[] = {
        // Under the icon, centred on it.
        {QRect(600, 0, 24, 28), {0, 0}, {442, 28}},
        // An icon at the right edge: pulled back inside.
        {QRect(1256, 0, 24, 28), {0, 0}, {940, 28}},
        // A panel at the bottom: above the icon.
        {QRect(100, 776, 24, 24), {0, 0}, {0, 276}},
        // No geometry: at the pointer.
        {std::nullopt, {640, 100}, {470, 100}},
        // An invalid rectangle counts as none.
        {QRect(), {10, 700}, {0, 200}},
    };
    for (const auto& c : cases) {
        // The case with the icon at the bottom needs an area that ends above that panel. It is
        // recognised by its icon: 776 + 24 - 1 = 799 is greater than 700. An invalid rectangle has
        // its bottom at -1 and keeps the usual area.
        QRect area = c.anchor && c.anchor->bottom() > 700 ? QRect(0, 0, 1280, 776) : available;
        QPoint at = popupPosition(size, c.anchor, c.pointer, area);
        EXPECT_EQ(at, c.expected) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_TRUE(area.contains(QRect(at, size))) << at.x() << "," << at.y();
    }
    (void)screen;
    // Taller than the screen: the top stays on screen.
    EXPECT_EQ(popupPosition(QSize(340, 900), std::nullopt, {640, 400}, available).y(), 28);
}

class MenuBarPopupTest : public MenuBarWindowTest {};

TEST_F(MenuBarPopupTest, EscapeDuringTheDiscardQuestionKeepsTheRecordingAndThePopup) {
    makeController();
    MenuBarPopup popup(controller, navigation, services(), {});
    std::int64_t now = 10'000;
    // A clock set by hand lets the test decide how much time lies between closing and the next
    // activation.
    popup.clock = [&now] { return now; };
    popup.openAt(std::nullopt, QPoint(200, 200));
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.width(), 340);
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::Popup));

    startRecording();
    // Compared below, to show that the popup's own height follows the question inside it.
    int recordingHeight = popup.height();
    auto* trashButton = popup.findChild<QPushButton*>("trashButton");
    QTest::mouseClick(trashButton, Qt::LeftButton);
    ASSERT_TRUE(popup.view()->card()->isConfirmingDiscard());
    QApplication::processEvents();
    EXPECT_NE(popup.height(), recordingHeight);

    // A popup would normally close on Escape. While the question is open the key has to answer it
    // instead, with the recording kept.
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.view()->card()->isConfirmingDiscard());
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(controller->phase.get(), Phase::recording);
    // Escape from a button inside works the same way.
    QTest::mouseClick(trashButton, Qt::LeftButton);
    QTest::keyClick(popup.findChild<QPushButton*>("keepRecordingButton"), Qt::Key_Escape);
    EXPECT_FALSE(popup.view()->card()->isConfirmingDiscard());
    EXPECT_TRUE(popup.isVisible());

    // Without the question Escape closes the popup.
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    // Closing the popup hides the window only; the recording goes on.
    EXPECT_EQ(controller->phase.get(), Phase::recording);

    // The activation that follows the closing click does not reopen it; a later one does.
    now += 100;
    // The popup closed at 10,000 and this activation comes at 10,100, still within the guard time,
    // so it is ignored. After the next step the time since closing is 100 plus the whole guard,
    // and the popup may open again.
    popup.toggle(std::nullopt);
    EXPECT_FALSE(popup.isVisible());
    now += MenuBarPopup::reopenGuardMs;
    popup.toggle(std::nullopt);
    EXPECT_TRUE(popup.isVisible());
    // An activation while it is open closes it.
    popup.toggle(std::nullopt);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(MenuBarPopupTest, OpeningAnotherWindowFromThePopupClosesIt) {
    makeController();
    std::vector<std::string> opens;
    MenuBarActions actions;
    actions.open = [&opens](const std::string& id, const std::optional<Uuid>&) { opens.push_back(id); };
    MenuBarPopup popup(controller, navigation, services(), actions);
    popup.openAt(std::nullopt, QPoint(200, 200));
    QTest::mouseClick(popup.findChild<QToolButton*>("libraryButton"), Qt::LeftButton);
    // The request must have been passed on exactly once, and the popup is closed as well.
    EXPECT_EQ(opens, std::vector<std::string>{"library"});
    EXPECT_FALSE(popup.isVisible());
}

// Keyboard alone: the popup opens with the focus on its first control, Tab walks
// every shown control in order, Space and Return press, Escape closes.
TEST_F(MenuBarPopupTest, KeyboardAloneWalksEveryControlAndPressesThem) {
    makeController();
    // With both permissions granted there is no banner, whose buttons would otherwise join the Tab
    // order.
    permissions->microphone.set(Status::granted);
    permissions->screenRecording.set(Status::granted);
    int quits = 0;
    MenuBarActions actions;
    actions.quit = [&quits] { ++quits; };
    MenuBarPopup popup(controller, navigation, services(), actions);
    popup.openAt(std::nullopt, QPoint(200, 200));
    QApplication::processEvents();

    std::vector<std::string> order;
    // Twelve is an upper limit, so a focus that never returns to its start can't loop for ever.
    // Eight controls are expected, and the walk ends when the first name comes round again.
    for (int i = 0; i < 12; ++i) {
        QWidget* focused = popup.focusWidget();
        ASSERT_NE(focused, nullptr);
        std::string name = focused->objectName().toStdString();
        if (!order.empty() && name == order.front()) break;  // round again
        order.push_back(name);
        // The key goes to the widget that has the focus now, and the next round reads where it
        // moved.
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"settingsButton", "recordZoom", "recordSystemAudio", "recordInPerson",
                                               "microphoneSwitch", "libraryButton", "folderButton", "quitButton"}));

    // Space flips the switch (and the setting), Return too.
    auto* microphone = popup.findChild<QWidget*>("microphoneSwitch");
    microphone->setFocus();
    QTest::keyClick(microphone, Qt::Key_Space);
    EXPECT_FALSE(settings->includeMicrophone.get());
    QTest::keyClick(microphone, Qt::Key_Return);
    EXPECT_TRUE(settings->includeMicrophone.get());

    // Return on a record option starts that recording.
    auto* inPerson = popup.findChild<QWidget*>("recordInPerson");
    inPerson->setFocus();
    QTest::keyClick(inPerson, Qt::Key_Return);
    // The key press starts the recording at once; run() then takes it from starting to recording.
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    run();
    ASSERT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::inPerson);

    // Escape closes it; opened again the focus is on its first control.
    QTest::keyClick(popup.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    popup.clock = [] { return std::int64_t(1'000'000); };
    popup.openAt(std::nullopt, QPoint(200, 200));
    ASSERT_NE(popup.focusWidget(), nullptr);
    EXPECT_EQ(popup.focusWidget()->objectName().toStdString(), "settingsButton");
    QTest::keyClick(popup.findChild<QWidget*>("quitButton"), Qt::Key_Space);
    EXPECT_EQ(quits, 1);
    controller->stopRecording();
    finishEverything();
}

// Assistive tools find the open popup among the application's windows, as a
// window named "Murmelode", and press its controls through their actions.
TEST_F(MenuBarPopupTest, TheOpenPopupIsAWindowOfTheApplicationWhoseButtonsPress) {
    makeController();
    permissions->microphone.set(Status::granted);
    permissions->screenRecording.set(Status::granted);
    MenuBarPopup popup(controller, navigation, services(), {});
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(app, nullptr);
    // Searches the application's children for the popup's own interface and gives -1 when it isn't
    // among them. Asked anew each time, because the list changes as the popup opens and closes.
    auto popupIndex = [&] {
        QAccessibleInterface* mine = QAccessible::queryAccessibleInterface(&popup);
        for (int i = 0; i < app->childCount(); ++i)
            if (app->child(i) == mine) return i;
        return -1;
    };
    EXPECT_EQ(popupIndex(), -1);  // closed

    popup.openAt(std::nullopt, QPoint(200, 200));
    int index = popupIndex();
    ASSERT_GE(index, 0);
    QAccessibleInterface* window = app->child(index);
    // Parent and child have to agree: the application finds the window at the same index, and the
    // window names the application as its parent.
    EXPECT_EQ(app->indexOfChild(window), index);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Murmelode"));
    EXPECT_EQ(window->parent(), app);

    // Down the tree to the record option, pressed by its action.
    std::function<QAccessibleInterface*(QAccessibleInterface*, const QString&)> findNamed =
        [&](QAccessibleInterface* node, const QString& name) -> QAccessibleInterface* {
        // Name and role must both match, so a label with the same text isn't taken for the button.
        // The search goes depth first and returns the first match, or null.
        if (node->text(QAccessible::Name) == name && node->role() == QAccessible::Button) return node;
        for (int i = 0; i < node->childCount(); ++i)
            if (auto* found = findNamed(node->child(i), name)) return found;
        return nullptr;
    };
    QAccessibleInterface* record = findNamed(window, QStringLiteral("Record Mac Audio"));
    ASSERT_NE(record, nullptr);
    // Checked before use, since an element without actions gives null here.
    ASSERT_NE(record->actionInterface(), nullptr);
    EXPECT_TRUE(record->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    record->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Qt presses it as an animated click, on a timer of its own.
    QElapsedTimer waited;
    waited.start();
    // Qt's timer runs on real time, which advanceBy() doesn't move, so events are processed in
    // slices of up to 20 ms until the phase changes. After 10 seconds the loop gives up, and the
    // check below fails instead of the test hanging.
    while (controller->phase.get() == Phase::idle && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(controller->phase.get(), Phase::starting);
    run();
    ASSERT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_EQ(controller->active.get()->source, RecordingSource::systemAudio);

    popup.close();
    // A closed popup must leave the list of windows again, though the object still exists.
    EXPECT_EQ(popupIndex(), -1);
    controller->stopRecording();
    finishEverything();
}

}  // namespace
