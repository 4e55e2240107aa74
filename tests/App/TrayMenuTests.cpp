#include "App/TrayMenu.h"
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

class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt widgets need the application object, so this stands before the menu is built.
        test::qtTestApp();
        TrayMenu::Actions actions;
        // The source is logged by its enum number: inPerson becomes "record 2".
        actions.record = [this](RecordingSource s) { calls.push_back("record " + std::to_string(int(s))); };
        actions.stopAndSave = [this] { calls.push_back("stop"); };
        actions.quit = [this] { calls.push_back("quit"); };
        menu = std::make_unique<TrayMenu>(std::move(actions));
    }

    std::vector<QString> texts() const {
        std::vector<QString> out;
        for (QAction* a : menu->menu()->actions()) {
            // Separators are actions too and have no label to compare.
            if (!a->isSeparator()) out.push_back(a->text());
        }
        return out;
    }

    // Declared before the menu and so destroyed after it, because the menu's callbacks append
    // here.
    std::vector<std::string> calls;
    std::unique_ptr<TrayMenu> menu;
};

TEST_F(TrayMenuTest, OffersTheThreeRecordOptionsStopAndSaveAndQuit) {
    // "&" doubled: a single one would mark a mnemonic and vanish from the label.
    EXPECT_EQ(texts(), (std::vector<QString>{"Record Zoom Meeting", "Record Mac Audio", "Record In-Person Meeting",
                                             "Stop && Save", "Quit"}));
    EXPECT_EQ(menu->stopAction()->iconText(), "Stop & Save");
}

TEST_F(TrayMenuTest, MenuTextsKeepLiteralCharacters) {
    EXPECT_EQ(TrayMenu::menuText("Stop & Save"), "Stop && Save");
    // Each ampersand is doubled by itself, so two become four.
    EXPECT_EQ(TrayMenu::menuText("A && B"), "A &&&& B");
    EXPECT_EQ(TrayMenu::menuText("Record – “Zoom”…"), QString::fromUtf8("Record – “Zoom”…"));
    EXPECT_EQ(TrayMenu::menuText(""), "");
}

TEST_F(TrayMenuTest, ItemsAreEnabledByThePhase) {
    struct Case {
        Phase phase;
        bool record;
        bool stop;
    };
    // Starting and stopping allow neither recording nor stopping; Quit stays enabled in all four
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

TEST_F(TrayMenuTest, EachItemCallsItsAction) {
    menu->recordAction(RecordingSource::zoom)->trigger();
    menu->recordAction(RecordingSource::systemAudio)->trigger();
    menu->recordAction(RecordingSource::inPerson)->trigger();
    // trigger() on a disabled action does nothing, so Stop needs the recording phase first. The
    // record items above ran without a phase being set.
    menu->setPhase(Phase::recording);
    menu->stopAction()->trigger();
    menu->quitAction()->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"record 0", "record 1", "record 2", "stop", "quit"}));
    // A disabled item does nothing.
    menu->setPhase(Phase::stopping);
    menu->stopAction()->trigger();
    EXPECT_EQ(calls.size(), 5u);
}

TEST_F(TrayMenuTest, TheWindowHoldsTheContentAndFollowsItsSize) {
    auto* content = new QWidget;
    content->setObjectName("content");
    content->setFixedSize(340, 200);
    PresenceWindow window(content, true);
    EXPECT_EQ(window.windowTitle(), "Murmelode");
    EXPECT_EQ(window.findChild<QWidget*>("content"), content);
    window.show();
    EXPECT_EQ(window.size(), QSize(340, 200));
    // A section more: the window grows with it.
    content->setFixedSize(340, 260);
    // The content's new size reaches the window through posted events, which must run before the
    // size is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(340, 260));
}

TEST_F(TrayMenuTest, WithoutATrayClosingTheWindowOnlyMinimisesIt) {
    // Counts the calls of the content factory: asking for the window twice must build the content
    // once.
    int made = 0;
    TrayPresence presence(*menu, false, [&made] {
        ++made;
        return new QWidget;
    });
    EXPECT_FALSE(presence.usesTray());
    PresenceWindow* window = presence.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(presence.window(), window);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(window->isVisible());
    window->close();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so this tells minimising from a real close.
    EXPECT_TRUE(window->isVisible());

    // A window that is not the only presence closes normally.
    PresenceWindow standIn(new QWidget, false);
    standIn.bringForward();
    EXPECT_TRUE(standIn.isVisible());
    standIn.close();
    EXPECT_FALSE(standIn.isVisible());
    standIn.bringForward();
    EXPECT_TRUE(standIn.isVisible());
}

}  // namespace
