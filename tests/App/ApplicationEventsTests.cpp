/*
 * Checks how ApplicationEvents, installed as an event filter on qApp, passes Qt's quit and window
 * events on to AppDelegate. The fixture gives the delegate a fake quit subject whose phase the
 * tests set, counters in place of the real stop and terminate, and a ManualExecutor, so delayed
 * work runs only when a test asks for it. Events are sent with sendEvent, which returns after they
 * are handled, so the results can be read on the next line.
 */
#include "App/ApplicationEvents.h"
#include "App/TrayMenu.h"
#include "Async/ManualExecutor.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace murmelode;
using Phase = AppController::Phase;

namespace {

class ApplicationEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: qApp is used at the end of SetUp and needs an application object.
        test::qtTestApp();
        AppDelegate::Collaborators c;
        c.subject = [this] {
            QuitSubject s;
            s.phase = [this] { return phase; };
            s.hasActivities = [] { return false; };
            s.isProcessing = [] { return false; };
            s.stopRecording = [this] {
                ++stops;
                // Stops short of idle, as a real recording takes time to finish; the test sets
                // idle itself.
                phase = Phase::stopping;
            };
            s.beginQuitting = [] {};
            return s;
        };
        c.terminate = [this] { ++terminations; };
        c.windows = applicationWindows;
        c.executor = executor;
        delegate = AppDelegate::create(std::move(c));
        events = std::make_unique<ApplicationEvents>(delegate);
        qApp->installEventFilter(events.get());
    }
    // The filter belongs to one test, while qApp can outlive it.
    void TearDown() override { qApp->removeEventFilter(events.get()); }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<ApplicationEvents> events;
    Phase phase = Phase::idle;
    int stops = 0;
    int terminations = 0;
};

TEST_F(ApplicationEventsTest, QtsOwnQuitGoesThroughTheTerminationRules) {
    phase = Phase::recording;
    QEvent quit(QEvent::Quit);
    // Held back: Qt does not end the event loop on its own.
    EXPECT_TRUE(QCoreApplication::sendEvent(qApp, &quit));
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(terminations, 0);
    phase = Phase::idle;
    // The delegate learns of the idle phase only when its executor's time moves on, so
    // terminations goes from 0 to 1 here and not at the assignment above.
    executor->advanceBy(0.2);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ApplicationEventsTest, AQuitWhileIdleIsGrantedAtOnce) {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    // The executor was not advanced, so the grant came within sendEvent itself.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(ApplicationEventsTest, TitledMurmelodeWindowsDriveThePolicy) {
    QWidget library;
    library.setWindowTitle("Murmelode Library");
    // Each of these two windows misses one condition: the panel has the right title but no title
    // bar, the other has a title bar but a foreign title.
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.setWindowTitle("Murmelode");
    QWidget other;
    other.setWindowTitle("Open File");

    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&panel, &activate);
    QCoreApplication::sendEvent(&other, &activate);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::accessory);

    library.show();
    QCoreApplication::sendEvent(&library, &activate);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);

    // Closing it: at the later turn no other visible titled Murmelode window is left.
    library.close();
    // Still regular straight after the close, because the check for remaining windows waits in the
    // executor.
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);
    executor->runUntilIdle();
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::accessory);
}

TEST_F(ApplicationEventsTest, AWindowThatOnlyMinimisesDoesNotCountAsClosing) {
    PresenceWindow presence(new QWidget, true);
    presence.show();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&presence, &activate);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);
    presence.close();
    // Lets the delayed check run; without this the next line would pass even if the window had
    // been counted as closed.
    executor->runUntilIdle();
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);
    EXPECT_TRUE(presence.isVisible());
}

TEST_F(ApplicationEventsTest, DescribedWindowsSayWhetherTheyAreTitled) {
    struct Case {
        Qt::WindowFlags flags;
        bool titled;
    };
    // Tool and popup windows are untitled by their type; a normal window becomes so through the
    // frameless or the bypass hint.
    const Case cases[] = {
        {Qt::Window, true},
        {Qt::Dialog, true},
        {Qt::Tool, false},
        {Qt::Popup, false},
        {Qt::Window | Qt::FramelessWindowHint, false},
        {Qt::Window | Qt::X11BypassWindowManagerHint, false},
    };
    for (const auto& c : cases) {
        // Never shown, hence the expected visible of false in each case.
        QWidget w(nullptr, c.flags);
        w.setWindowTitle("Murmelode Settings");
        auto info = describeWindow(&w);
        EXPECT_EQ(info.titled, c.titled) << int(c.flags);
        EXPECT_EQ(info.title, "Murmelode Settings");
        EXPECT_FALSE(info.visible);
    }
}

}  // namespace
