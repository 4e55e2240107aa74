/*
 * Runs an AppDelegate on a manual clock and checks when it lets the application quit, which
 * activation policy it sets and in what order a reopen acts. A fake controller made of plain
 * fields is read live at each check, so a test plays out a quit by making the request, changing a
 * field and advancing the executor. Outcomes are seen in counters and lists filled by the
 * collaborator callbacks. The window rules are also tested on their own, as functions over tables
 * of cases.
 */
#include "App/AppDelegate.h"
#include "Async/ManualExecutor.h"
#include "Core/WindowOpener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murmelode;
using Phase = AppController::Phase;

namespace {

// The controller as quitting sees it, driven by the test.
struct FakeController {
    Phase phase = Phase::idle;
    int activities = 0;
    bool processing = false;
    int stopCalls = 0;
    bool quitting = false;
    bool refusing = false;
    // What a stop does: recording becomes stopping; the rest is up to the test.
    void stop() {
        // Counted whatever the phase, so a stop passed on while already stopping shows up too.
        ++stopCalls;
        if (phase == Phase::recording) phase = Phase::stopping;
    }
    // The closures read the fields through this at each call, so a change made after the request
    // is seen by the next check. Assigning a new FakeController keeps the same object in place, so
    // closures handed out earlier stay valid.
    QuitSubject subject() {
        QuitSubject s;
        s.phase = [this] { return phase; };
        s.hasActivities = [this] { return activities > 0; };
        s.isProcessing = [this] { return processing; };
        s.stopRecording = [this] { stop(); };
        s.beginQuitting = [this] { quitting = true; };
        s.refuseNewRecordings = [this] { refusing = true; };
        return s;
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    // Some tests call this again to get a new delegate in the middle of a test. It leaves the
    // controller, the executor's clock and the counters as they are, so the caller resets what it
    // needs.
    void SetUp() override {
        AppDelegate::Collaborators c;
        c.subject = [this] { return controller.subject(); };
        c.createUpdater = [this] { ++updaterCreations; };
        c.activate = [this] { events.push_back("activate"); };
        c.terminate = [this] {
            ++terminations;
            // Taken from the executor's clock, so tests can measure the delay between the last
            // work ending and the quit.
            terminatedAt = executor->now();
        };
        c.windows = [this] { return windows; };
        c.executor = executor;
        delegate = AppDelegate::create(std::move(c));
    }
    // The opener is global to the program and may hold a lambda that captures this fixture, so it
    // must not survive the test.
    void TearDown() override { WindowOpener::openWindow = nullptr; }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    FakeController controller;
    std::shared_ptr<AppDelegate> delegate;
    int updaterCreations = 0;
    int terminations = 0;
    double terminatedAt = -1;
    std::vector<std::string> events;
    std::vector<WindowInfo> windows;
};

// ---- launch and reopen ----

TEST_F(AppDelegateTest, LaunchMakesAnAccessoryAndCreatesTheUpdater) {
    // Starts from the other policy, so that the accessory expected below can only come from the
    // launch.
    delegate->activationPolicy.set(ActivationPolicy::regular);
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::accessory);
    EXPECT_EQ(updaterCreations, 1);
}

TEST_F(AppDelegateTest, ReopenOpensTheLibraryThenActivatesAndAnswersFalse) {
    WindowOpener::openWindow = [this](const std::string& id) { events.push_back("open " + id); };
    // Both values of the argument are tried, since the answer and the actions must not depend on
    // it.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(true));
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(events, (std::vector<std::string>{"open library", "activate", "open library", "activate"}));
}

TEST_F(AppDelegateTest, ReopenBeforeAnyWindowOpenerOnlyActivates) {
    WindowOpener::openWindow = nullptr;
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(events, (std::vector<std::string>{"activate"}));
}

// ---- the session's quit requests ----

TEST_F(AppDelegateTest, QuitIsGrantedAtOnceUnlessRecordingOrStopping) {
    struct Case {
        Phase phase;
        int activities;
        AppDelegate::TerminateReply reply;
    };
    const Case cases[] = {
        {Phase::idle, 0, AppDelegate::TerminateReply::terminateNow},
        // Work on earlier recordings does not hold the quit back.
        {Phase::idle, 2, AppDelegate::TerminateReply::terminateNow},
        {Phase::starting, 0, AppDelegate::TerminateReply::terminateNow},
        {Phase::starting, 1, AppDelegate::TerminateReply::terminateNow},
        {Phase::recording, 0, AppDelegate::TerminateReply::terminateLater},
        {Phase::stopping, 0, AppDelegate::TerminateReply::terminateLater},
    };
    for (const auto& c : cases) {
        controller = FakeController{};
        // A quit request leaves its mark on a delegate, so each case gets a new one.
        SetUp();
        controller.phase = c.phase;
        controller.activities = c.activities;
        EXPECT_EQ(delegate->applicationShouldTerminate(), c.reply) << static_cast<int>(c.phase);
        bool deferred = c.reply == AppDelegate::TerminateReply::terminateLater;
        // The stopping case also expects one call: the delegate passes the stop on for both
        // deferred phases and leaves it to the controller to ignore a repeat.
        EXPECT_EQ(controller.stopCalls, deferred ? 1 : 0);
        EXPECT_EQ(delegate->isTerminationPending(), deferred);
        // Let a deferred wait end.
        controller.phase = Phase::idle;
        controller.activities = 0;
        // One recheck interval is enough for the wait to see the idle phase and end. The executor
        // is shared by the cases, so a timer left over here would run on into the next one.
        executor->advanceBy(0.2);
        EXPECT_EQ(executor->pendingTimers(), 0u);
    }
}

TEST_F(AppDelegateTest, EveryQuitBeginsQuittingAndOnlyAWaitingOneRefusesNewRecordings) {
    for (auto phase : {Phase::idle, Phase::starting, Phase::recording, Phase::stopping}) {
        controller = FakeController{};
        terminations = 0;
        SetUp();
        controller.phase = phase;
        delegate->requestTermination();
        // Only these two phases defer the quit; starting counts as nothing to save and is granted
        // like idle.
        bool waits = phase == Phase::recording || phase == Phase::stopping;
        EXPECT_TRUE(controller.quitting) << static_cast<int>(phase);
        EXPECT_EQ(controller.refusing, waits) << static_cast<int>(phase);
        EXPECT_EQ(terminations, waits ? 0 : 1) << static_cast<int>(phase);
        controller.phase = Phase::idle;
        executor->advanceBy(0.2);
        // The waiting phases reach 1 through the recheck just run. The others were at 1 already
        // and must not be terminated a second time.
        EXPECT_EQ(terminations, 1) << static_cast<int>(phase);
    }

    // The menu's Quit leaves the application usable while it waits.
    controller = FakeController{};
    terminations = 0;
    SetUp();
    controller.phase = Phase::recording;
    delegate->quitFromMenu();
    executor->advanceBy(1.0);
    EXPECT_TRUE(controller.quitting);
    // This is where the two routes differ: a waiting requestTermination turns new recordings away,
    // while a waiting quitFromMenu does not.
    EXPECT_FALSE(controller.refusing);
    controller.phase = Phase::idle;
    executor->advanceBy(1.0);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, RequestWhileIdleTerminatesAtOnceEvenWithATranscriptionRunning) {
    controller.activities = 1;
    controller.processing = true;
    // This route looks at activities only once it is already waiting for a recording to stop. From
    // idle they are not considered, unlike in the menu's Quit, which waits for processing.
    delegate->requestTermination();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller.stopCalls, 0);
}

TEST_F(AppDelegateTest, RequestWhileRecordingStopsAndTerminatesOnceNothingRecordsAndNoActivityRemains) {
    controller.phase = Phase::recording;
    delegate->requestTermination();
    EXPECT_EQ(controller.stopCalls, 1);
    // The fake stays in stopping until the test sets it to idle, which lets the test choose how
    // long the stop takes.
    EXPECT_EQ(controller.phase, Phase::stopping);
    EXPECT_TRUE(controller.quitting);
    EXPECT_EQ(terminations, 0);

    executor->runUntilIdle();  // the first test runs at once: still stopping
    executor->advanceBy(1.0);
    EXPECT_EQ(terminations, 0);

    // Stopped: idle, but saving shows as an activity.
    controller.phase = Phase::idle;
    controller.activities = 1;
    executor->advanceBy(1.0);
    EXPECT_EQ(terminations, 0);

    // Counted from the request, the checks fall at 0, 0.2, 0.4 and so on. The clock now stands at
    // 2.0, the activity ends at 2.05 and the next check is at 2.2, inside the bound of 2.25 tested
    // below.
    double done = executor->now() + 0.05;
    executor->advanceBy(0.05);
    controller.activities = 0;
    executor->advanceBy(0.5);
    EXPECT_EQ(terminations, 1);
    // Granted at the next 0.2 s test after the last activity went.
    EXPECT_GT(terminatedAt, done);
    // The small margin absorbs rounding in the summed floating-point times.
    EXPECT_LE(terminatedAt, done + AppDelegate::terminationRecheckInterval + 1e-9);
    EXPECT_EQ(executor->pendingTimers(), 0u);
}

TEST_F(AppDelegateTest, TheDeferredTestRepeatsEveryTwoTenthsOfASecond) {
    controller.phase = Phase::stopping;
    int reads = 0;
    AppDelegate::Collaborators c;
    c.subject = [this, &reads] {
        auto s = controller.subject();
        // Copied out before s.phase is replaced, so that the counting wrapper calls the fake's
        // getter and not itself.
        auto phase = s.phase;
        s.phase = [phase, &reads] {
            ++reads;
            return phase();
        };
        return s;
    };
    c.terminate = [this] { ++terminations; };
    c.executor = executor;
    delegate = AppDelegate::create(std::move(c));

    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::terminateLater);
    // Deciding the reply reads the phase as well, so the count is taken from here and only the
    // repeated checks are measured.
    int afterReply = reads;
    executor->runUntilIdle();
    EXPECT_EQ(reads, afterReply + 1);  // the first test, before any sleep
    executor->advanceBy(1.0);
    // One check ran at once and five more at 0.2, 0.4, 0.6, 0.8 and 1.0 seconds, which makes six,
    // with one phase read in each.
    EXPECT_EQ(reads, afterReply + 6);
    controller.phase = Phase::idle;
    executor->advanceBy(0.2);
    // The later reply grants it.
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(delegate->isTerminationPending());
}

TEST_F(AppDelegateTest, FurtherRequestsWhileOneWaitsStartNoSecondWait) {
    controller.phase = Phase::recording;
    delegate->requestTermination();
    delegate->requestTermination();
    delegate->requestTermination();
    // Repeated requests do not send another stop while the first one is pending.
    EXPECT_EQ(controller.stopCalls, 1);
    executor->runUntilIdle();
    controller.phase = Phase::idle;
    executor->advanceBy(0.2);
    EXPECT_EQ(terminations, 1);
    // After the grant nothing more happens.
    delegate->requestTermination();
    // The pending request was used up by the grant, so neither a new request nor an explicit reply
    // may terminate again.
    delegate->replyToApplicationShouldTerminate(true);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, AReplyWithoutAPendingRequestIsIgnored) {
    delegate->replyToApplicationShouldTerminate(true);
    EXPECT_EQ(terminations, 0);
}

// ---- the menu's Quit ----

TEST_F(AppDelegateTest, MenuQuitWhileIdleAndUnprocessedTerminatesOnTheFirstTest) {
    delegate->quitFromMenu();
    EXPECT_EQ(terminations, 0);  // the task starts on a later turn
    executor->runUntilIdle();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller.stopCalls, 0);
}

TEST_F(AppDelegateTest, MenuQuitWhileStartingTerminatesAtOnce) {
    controller.phase = Phase::starting;
    delegate->quitFromMenu();
    // Starting needs no wait here either: the first check grants the quit, and no stop is sent.
    executor->runUntilIdle();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(controller.stopCalls, 0);
}

TEST_F(AppDelegateTest, MenuQuitWaitsForProcessingAlsoWhenNothingRecords) {
    controller.processing = true;
    controller.activities = 1;
    delegate->quitFromMenu();
    // Long enough for many rechecks, each of which must find the processing and keep waiting.
    executor->advanceBy(3.0);
    EXPECT_EQ(terminations, 0);
    double done = executor->now();
    controller.processing = false;
    controller.activities = 0;
    executor->advanceBy(0.3);
    EXPECT_EQ(terminations, 1);
    // Only an upper limit is tested, because the processing may end at any point between two
    // checks.
    EXPECT_LE(terminatedAt - done, AppDelegate::menuQuitRecheckInterval + 1e-9);
}

TEST_F(AppDelegateTest, MenuQuitWhileRecordingStopsThenWaitsForTheStopAndTheProcessing) {
    controller.phase = Phase::recording;
    delegate->quitFromMenu();
    EXPECT_EQ(controller.stopCalls, 1);
    EXPECT_TRUE(controller.quitting);
    executor->advanceBy(0.9);
    controller.phase = Phase::idle;
    controller.processing = true;
    controller.activities = 1;
    // The recording has stopped by now, so it is the processing and its activity that hold the
    // quit back.
    executor->advanceBy(0.9);
    EXPECT_EQ(terminations, 0);
    // A recording started from the menu meanwhile keeps the quit waiting.
    controller.phase = Phase::recording;
    controller.processing = false;
    controller.activities = 0;
    executor->advanceBy(0.9);
    EXPECT_EQ(terminations, 0);
    controller.phase = Phase::idle;
    executor->advanceBy(0.3);
    // The menu's request goes through the same quit handling, which grants it.
    EXPECT_EQ(terminations, 1);
    // The recording started during the wait was not stopped by the waiting quit; it only delayed
    // it. By the time the request is passed on the phase is idle, so no further stop is sent then
    // either.
    EXPECT_EQ(controller.stopCalls, 1);
}

TEST_F(AppDelegateTest, MenuQuitWhileStoppingWaitsForTheStopUnderWay) {
    controller.phase = Phase::stopping;
    delegate->quitFromMenu();
    EXPECT_EQ(controller.stopCalls, 1);  // passed on; the controller ignores it while stopping
    executor->advanceBy(0.9);
    EXPECT_EQ(terminations, 0);
    controller.phase = Phase::idle;
    executor->advanceBy(0.3);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, ASecondMenuQuitWhileOneWaitsStartsNoSecondWait) {
    controller.phase = Phase::recording;
    delegate->quitFromMenu();
    executor->runUntilIdle();
    // A recording started meanwhile is stopped by the second Quit, which adds no wait.
    controller.phase = Phase::recording;
    delegate->quitFromMenu();
    EXPECT_EQ(controller.stopCalls, 2);
    executor->runUntilIdle();
    // A second wait would show up as a second timer.
    EXPECT_EQ(executor->pendingTimers(), 1u);
    controller.phase = Phase::idle;
    executor->advanceBy(0.3);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(executor->pendingTimers(), 0u);
    // Once that wait has ended, a later Quit waits again.
    delegate->quitFromMenu();
    executor->runUntilIdle();
    // The count stays at 1 because the quit was already granted, and a delegate terminates only
    // once.
    EXPECT_EQ(terminations, 1);
}

// ---- window rules ----

WindowInfo window(std::uintptr_t id, bool visible, bool titled, std::string title) {
    return WindowInfo{id, visible, titled, std::move(title)};
}

TEST(WindowRulesTest, BecomingKeyCountsOnlyTitledWindowsWithThePrefix) {
    struct Case {
        std::optional<WindowInfo> window;
        // An empty result means that the policy is left as it is, not that it becomes accessory.
        std::optional<ActivationPolicy> result;
    };
    const Case cases[] = {
        {window(1, true, true, "Murmelode Library"), ActivationPolicy::regular},
        {window(1, true, true, "Murmelode Settings"), ActivationPolicy::regular},
        // Visibility is not looked at.
        {window(1, false, true, "Murmelode"), ActivationPolicy::regular},
        {window(1, true, false, "Murmelode Library"), std::nullopt},  // a panel
        {window(1, true, true, "Open"), std::nullopt},                // a file dialog
        {window(1, true, true, "murmelode library"), std::nullopt},   // the prefix is exact
        {window(1, true, true, " Murmelode"), std::nullopt},
        {window(1, true, true, ""), std::nullopt},
        {std::nullopt, std::nullopt},  // not a window
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowRules::afterBecameKey(c.window), c.result)
            << (c.window ? c.window->title : std::string("<none>"));
    }
}

TEST(WindowRulesTest, ClosingReturnsToAccessoryOnlyWhenNoOtherVisibleTitledWindowRemains) {
    auto library = window(1, true, true, "Murmelode Library");
    auto settings = window(2, true, true, "Murmelode Settings");
    // A window remains if it is visible, titled, carries the prefix and is not the closing one.
    // One such window anywhere in the list gives the empty result. With 1 closing, a list of 1 and
    // 2 leaves the settings window and changes nothing, while a list of 1 alone returns to
    // accessory.
    struct Case {
        const char* name;
        // When empty, no window is left out of the search, so a listed library window counts as
        // remaining.
        std::optional<std::uintptr_t> closing;
        std::vector<WindowInfo> windows;
        std::optional<ActivationPolicy> result;
    };
    const Case cases[] = {
        {"last window", 1, {library}, ActivationPolicy::accessory},
        {"empty list", 1, {}, ActivationPolicy::accessory},
        {"settings stays", 1, {library, settings}, std::nullopt},
        {"settings stays, listed first", 1, {settings, library}, std::nullopt},
        {"other is hidden", 1, {library, window(2, false, true, "Murmelode Settings")}, ActivationPolicy::accessory},
        {"other is untitled", 1, {library, window(2, true, false, "Murmelode")}, ActivationPolicy::accessory},
        {"other lacks the prefix", 1, {library, window(2, true, true, "Save")}, ActivationPolicy::accessory},
        // The first visible titled window decides, whatever comes after it.
        {"foreign then ours", 1, {window(3, true, true, "Save"), settings}, std::nullopt},
        {"no closing window", std::nullopt, {library}, std::nullopt},
        {"no closing window, none left", std::nullopt, {}, ActivationPolicy::accessory},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowRules::afterClose(c.closing, c.windows), c.result) << c.name;
}

TEST_F(AppDelegateTest, DockRulesFollowKeyWindowsAndClosesAtALaterTurn) {
    auto library = window(1, true, true, "Murmelode Library");
    auto settings = window(2, true, true, "Murmelode Settings");
    auto panel = window(3, true, false, "");

    // An untitled panel becoming key must leave the initial accessory policy alone.
    delegate->windowBecameKey(panel);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::accessory);
    delegate->windowBecameKey(library);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);

    windows = {library, settings, panel};
    delegate->windowBecameKey(settings);
    delegate->windowWillClose(1);
    // The list changes between the announcement and the turn that handles it, as it does when a
    // window really goes away. The settings window is still there, so the policy stays regular.
    windows = {settings, panel};
    executor->runUntilIdle();
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);

    // The list is read at the later turn, not when the close is announced.
    delegate->windowWillClose(2);
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::regular);
    // The panel is visible but untitled, so it does not keep the application in the Dock.
    windows = {panel};
    executor->runUntilIdle();
    EXPECT_EQ(delegate->activationPolicy.get(), ActivationPolicy::accessory);
}

}  // namespace
