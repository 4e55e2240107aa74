/*
 * Checks the interim menu without a real recording: the fixture hands the menu callbacks that only
 * append strings to a shared list, so a test triggers an action and then reads back what was
 * called. The window tests build on that same menu, since the window's buttons carry the menu's
 * own actions and follow its phase. Phases are set by hand, and no controller runs here.
 */
#include "App/InterimMenu.h"
#include "support/QtTestApp.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murmelode;
using Phase = AppController::Phase;

namespace {

class InterimMenuTest : public ::testing::Test {
protected:
    // The application object has to exist before the menu, because Qt widgets cannot be created
    // without one.
    void SetUp() override {
        test::qtTestApp();
        InterimMenu::Actions actions;
        actions.record = [this](RecordingSource s) { calls.push_back("record " + std::to_string(int(s))); };
        actions.stopAndSave = [this] { calls.push_back("stop"); };
        actions.quit = [this] { calls.push_back("quit"); };
        menu = std::make_unique<InterimMenu>(std::move(actions));
    }

    // Labels in menu order, without separators and with mnemonic markers still in place, so "Stop
    // & Save" reads as "Stop && Save" here.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (QAction* a : menu->menu()->actions()) {
            if (!a->isSeparator()) out.push_back(a->text());
        }
        return out;
    }

    // Declared before the menu so that it is destroyed after it: the menu's callbacks write into
    // this list through the captured fixture.
    std::vector<std::string> calls;
    std::unique_ptr<InterimMenu> menu;
};

TEST_F(InterimMenuTest, OffersTheThreeRecordOptionsStopAndSaveAndQuit) {
    // "&" doubled: a single one would mark a mnemonic and vanish from the label.
    EXPECT_EQ(texts(), (std::vector<QString>{"Record Zoom Meeting", "Record Mac Audio", "Record In-Person Meeting",
                                             "Stop && Save", "Quit"}));
    EXPECT_EQ(menu->stopAction()->iconText(), "Stop & Save");
}

TEST_F(InterimMenuTest, MenuTextsKeepLiteralCharacters) {
    EXPECT_EQ(InterimMenu::menuText("Stop & Save"), "Stop && Save");
    // Each ampersand is doubled on its own, so an existing pair becomes four rather than being
    // taken as already escaped.
    EXPECT_EQ(InterimMenu::menuText("A && B"), "A &&&& B");
    EXPECT_EQ(InterimMenu::menuText("Record – “Zoom”…"), QString::fromUtf8("Record – “Zoom”…"));
    EXPECT_EQ(InterimMenu::menuText(""), "");
}

TEST_F(InterimMenuTest, ItemsAreEnabledByThePhase) {
    struct Case {
        Phase phase;
        bool record;
        bool stop;
    };
    // Starting and stopping allow neither recording nor saving; Quit stays enabled in all four
    // phases.
    const Case cases[] = {
        {Phase::idle, true, false},
        {Phase::starting, false, false},
        {Phase::recording, false, true},
        {Phase::stopping, false, false},
    };
    for (const auto& c : cases) {
        menu->setPhase(c.phase);
        for (auto source : {RecordingSource::zoom, RecordingSource::systemAudio, RecordingSource::inPerson}) {
            EXPECT_EQ(menu->recordAction(source)->isEnabled(), c.record) << int(c.phase);
        }
        EXPECT_EQ(menu->stopAction()->isEnabled(), c.stop) << int(c.phase);
        EXPECT_TRUE(menu->quitAction()->isEnabled());
    }
}

TEST_F(InterimMenuTest, EachItemCallsItsAction) {
    menu->recordAction(RecordingSource::zoom)->trigger();
    menu->recordAction(RecordingSource::systemAudio)->trigger();
    menu->recordAction(RecordingSource::inPerson)->trigger();
    // QAction ignores a trigger while disabled, so the phase must be recording before the stop
    // item can reach its callback.
    menu->setPhase(Phase::recording);
    menu->stopAction()->trigger();
    menu->quitAction()->trigger();
    // The digits are the numeric values of RecordingSource, so reordering that enum changes these
    // strings.
    EXPECT_EQ(calls, (std::vector<std::string>{"record 0", "record 1", "record 2", "stop", "quit"}));
    // A disabled item does nothing.
    menu->setPhase(Phase::stopping);
    menu->stopAction()->trigger();
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(InterimMenuTest, TheWindowHoldsTheSameItems) {
    InterimWindow window(*menu, true);
    EXPECT_EQ(window.windowTitle(), "Murmelode");
    auto buttons = window.findChildren<QToolButton*>();
    // Must hold before the indexing below; index 3 is the stop button and index 4 is Quit.
    ASSERT_EQ(buttons.size(), 5);
    std::vector<QAction*> actions;
    for (auto* b : buttons) actions.push_back(b->defaultAction());
    EXPECT_EQ(actions, (std::vector<QAction*>{
                           menu->recordAction(RecordingSource::zoom), menu->recordAction(RecordingSource::systemAudio),
                           menu->recordAction(RecordingSource::inPerson), menu->stopAction(), menu->quitAction()}));
    buttons[4]->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"quit"}));
    // Enabled with the menu.
    menu->setPhase(Phase::recording);
    EXPECT_FALSE(buttons[0]->isEnabled());
    EXPECT_TRUE(buttons[3]->isEnabled());
}

TEST_F(InterimMenuTest, WithoutATrayClosingTheWindowOnlyMinimisesIt) {
    TrayPresence presence(*menu, false);
    EXPECT_FALSE(presence.usesTray());
    InterimWindow* window = presence.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so this tells minimising apart from hiding.
    EXPECT_TRUE(window->isVisible());

    // With a tray the window is only a stand-in and closes normally.
    InterimWindow standIn(*menu, false);
    standIn.bringForward();
    EXPECT_TRUE(standIn.isVisible());
    standIn.close();
    EXPECT_FALSE(standIn.isVisible());
    // Closing only hid the window, so the same object can be shown again.
    standIn.bringForward();
    EXPECT_TRUE(standIn.isVisible());
}

}  // namespace
