/*
 * Drives a ZoomMonitor with hand-moved time and scripted evidence, and checks when it flags Zoom
 * as running and a meeting as active. FakeEvidence supplies the application, audio and window
 * lists and counts the queries, while a ManualExecutor supplies the clock. A test sets the
 * evidence first, then causes a poll through start() or by advancing one interval, and finally
 * reads flags, streaks and call counts. The central rules are that two positive polls in a row
 * start a meeting, four negative ones in a row end it, and a positive poll in between starts the
 * negative count afresh.
 */
#include "Async/ManualExecutor.h"
#include "Recording/ZoomMonitor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace murmelode;

namespace {

constexpr int zoomPid = 4242;

// Each query raises its counter before it may throw, so a failed query still counts as asked. The
// lists stay as set until a test replaces them, which lets one answer serve many polls.
struct FakeEvidence : ZoomEvidence {
    std::vector<RunningApplication> apps;
    std::vector<AudioInputProcess> audio;
    std::vector<OnScreenWindow> windows;
    bool failApps = false;
    bool failAudio = false;
    bool failWindows = false;
    int appsCalls = 0;
    int audioCalls = 0;
    int windowCalls = 0;

    std::vector<RunningApplication> runningApplications() override {
        ++appsCalls;
        if (failApps) throw std::runtime_error("no list");
        return apps;
    }
    std::vector<AudioInputProcess> audioInputProcesses() override {
        ++audioCalls;
        if (failAudio) throw std::runtime_error("no audio server");
        return audio;
    }
    std::vector<OnScreenWindow> onScreenWindows() override {
        ++windowCalls;
        if (failWindows) throw std::runtime_error("no display");
        return windows;
    }

    void zoomRuns(bool runs) {
        // The entry without an identifier and the foreign application come first, so the monitor
        // has to get past both before it finds Zoom.
        apps = {{1, std::nullopt}, {77, std::string("com.example.editor")}};
        if (runs) apps.push_back({zoomPid, std::string("us.zoom.xos")});
    }
    void zoomUsesInput(bool uses) {
        // A foreign recorder runs input in either case, so a microphone used by another program
        // must not pass as evidence.
        audio = {{std::string("com.example.recorder"), true}};
        if (uses) audio.push_back({std::string("us.zoom.xos"), true});
    }
};

struct ZoomMonitorTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeEvidence> evidence = std::make_shared<FakeEvidence>();
    // Declared after exec and evidence because members are initialized in declaration order and
    // create() takes both.
    std::shared_ptr<ZoomMonitor> monitor = ZoomMonitor::create(evidence, exec);
    int started = 0;
    int ended = 0;

    void SetUp() override {
        monitor->onMeetingStarted = [this] { ++started; };
        monitor->onMeetingEnded = [this] { ++ended; };
    }
    // The first poll is the one start() makes; each later one is a timer firing.
    void nextPoll() { exec->advanceBy(ZoomMonitor::pollInterval); }
};

TEST_F(ZoomMonitorTest, NothingRunsBeforeStartAndStartPollsAtOnce) {
    evidence->zoomRuns(true);
    // Ten seconds would hold three polling intervals, so a count of zero shows that creating the
    // monitor arms no timer.
    exec->advanceBy(10);
    EXPECT_EQ(evidence->appsCalls, 0);
    monitor->start();
    EXPECT_EQ(evidence->appsCalls, 1);
    EXPECT_TRUE(monitor->isZoomRunning.get());
    // The interval is 3 s: after 2.9 s the count is still 1, and the next 0.1 s brings the second
    // poll.
    exec->advanceBy(2.9);
    EXPECT_EQ(evidence->appsCalls, 1);
    exec->advanceBy(0.1);
    EXPECT_EQ(evidence->appsCalls, 2);
}

// Audio and window lists would both point to a meeting here. Without a Zoom process the poll is
// negative before either is queried, hence the two zero counts.
TEST_F(ZoomMonitorTest, ZoomNotRunningAsksNeitherTestAndNeverReportsAMeeting) {
    evidence->zoomRuns(false);
    evidence->zoomUsesInput(true);  // a stale answer must not count
    evidence->windows = {{zoomPid, std::string("Zoom Meeting")}};
    monitor->start();
    for (int i = 0; i < 6; ++i) nextPoll();
    EXPECT_FALSE(monitor->isZoomRunning.get());
    EXPECT_FALSE(monitor->isMeetingActive.get());
    EXPECT_EQ(evidence->audioCalls, 0);
    EXPECT_EQ(evidence->windowCalls, 0);
    // One poll from start() plus six timer polls gives seven negatives. The streak keeps counting
    // past four even when there is no meeting to end.
    EXPECT_EQ(monitor->negativeStreak(), 7);
    EXPECT_EQ(started, 0);
}

// One poll per character: '+' with evidence, '-' without; `active` is the flag after each poll.
struct StreakCase {
    // GoogleTest appends this to the test name, so it must be unique within the table and free of
    // spaces and punctuation.
    const char* name;
    std::string polls;
    std::string active;
    int started;
    int ended;
};

// Every table row runs on a fresh fixture, so both streaks begin at zero and no row depends on
// another.
class ZoomMonitorStreakTest : public ZoomMonitorTest, public ::testing::WithParamInterface<StreakCase> {};

TEST_P(ZoomMonitorStreakTest, FollowsTheStreakRules) {
    const auto& c = GetParam();
    evidence->zoomRuns(true);
    std::string active;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
        // The evidence has to be in place before the poll, because start() and the timer read it
        // at once. For "++----" the flag is then recorded as 0, 1, 1, 1, 1, 0.
        evidence->zoomUsesInput(c.polls[i] == '+');
        if (i == 0)
            monitor->start();
        else
            nextPoll();
        active += monitor->isMeetingActive.get() ? '1' : '0';
    }
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(ended, c.ended);
}

// In "++---+---" the lone positive clears three negatives, so the last three only bring the count
// back to 3 and the meeting survives. "+-+-+-+" has four positives but no two adjacent, so nothing
// starts.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoomMonitorStreakTest,
    ::testing::Values(StreakCase{"PositiveThenNegativeIsNoMeeting", "+-", "00", 0, 0},
                      StreakCase{"AlternatingNeverStarts", "+-+-+-+", "0000000", 0, 0},
                      StreakCase{"TwoPositivesStartIt", "++", "01", 1, 0},
                      StreakCase{"LongEvidenceStartsOnce", "++++++", "011111", 1, 0},
                      StreakCase{"ThreeNegativesThenAPositiveKeepIt", "++---+---", "011111111", 1, 0},
                      StreakCase{"FourthNegativeEndsIt", "++----", "011110", 1, 1},
                      StreakCase{"EndThenStartAgain", "++----++", "01111001", 2, 1},
                      StreakCase{"NegativesBeforeTheMeetingDoNotCount", "----++---", "000001111", 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoomMonitorTest, ZoomQuittingEndsTheMeetingOnTheFourthNegativePoll) {
    evidence->zoomRuns(true);
    evidence->zoomUsesInput(true);
    monitor->start();
    nextPoll();
    ASSERT_TRUE(monitor->isMeetingActive.get());

    // The audio list still shows Zoom running input. It no longer matters once the process is
    // gone, so this poll is the first negative, and the meeting lasts through the third.
    evidence->zoomRuns(false);
    nextPoll();
    EXPECT_FALSE(monitor->isZoomRunning.get());
    EXPECT_TRUE(monitor->isMeetingActive.get());
    nextPoll();
    nextPoll();
    EXPECT_TRUE(monitor->isMeetingActive.get());
    EXPECT_EQ(ended, 0);
    nextPoll();
    EXPECT_FALSE(monitor->isMeetingActive.get());
    EXPECT_EQ(ended, 1);
}

// The audio test is asked first, and a positive answer spares the window query: two polls give two
// audio calls and no window call.
TEST_F(ZoomMonitorTest, WindowTestRunsOnlyWhenTheAudioTestIsFalse) {
    evidence->zoomRuns(true);
    evidence->zoomUsesInput(true);
    evidence->windows = {{zoomPid, std::string("Zoom Meeting")}};
    monitor->start();
    nextPoll();
    EXPECT_TRUE(monitor->isMeetingActive.get());
    EXPECT_EQ(evidence->audioCalls, 2);
    EXPECT_EQ(evidence->windowCalls, 0);

    // Now the poll falls through to the window title. The streak goes from 2 to 3 rather than
    // restarting, because both tests feed the same count.
    evidence->zoomUsesInput(false);
    nextPoll();
    EXPECT_EQ(evidence->audioCalls, 3);
    EXPECT_EQ(evidence->windowCalls, 1);
    EXPECT_EQ(monitor->positiveStreak(), 3);
}

// No windows are set, so audio alone decides each poll. An entry counts when its identifier starts
// with the Zoom prefix and it is running input; the last case shows that earlier entries failing
// this do not end the search.
TEST_F(ZoomMonitorTest, AudioInputCountsForAnyZoomProcessThatIsRunningInput) {
    struct Case {
        std::vector<AudioInputProcess> audio;
        bool evidence;
    } cases[] = {
        {{{std::string("us.zoom.aomhost"), true}}, true},
        {{{std::string("us.zoom.xos"), false}}, false},  // holds input but does not run it
        {{{std::nullopt, true}}, false},
        {{{std::string("US.ZOOM.xos"), true}}, false},  // the prefix is case-sensitive
        {{{std::string("com.example.us.zoom"), true}}, false},
        {{{std::string("com.example"), true}, {std::string("us.zoom.xos"), false}, {std::string("us.zoom.xos"), true}},
         true},
    };
    evidence->zoomRuns(true);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        evidence->audio = cases[i].audio;
        if (i == 0)
            monitor->start();
        else
            nextPoll();
        // A negative poll resets the positive streak to zero, so a value above zero speaks for the
        // latest poll alone. That is why the cases can share one monitor.
        EXPECT_EQ(monitor->positiveStreak() > 0, cases[i].evidence);
    }
}

// A window counts when its whole title matches a known meeting title, ignoring letter case, and
// its owner is a listed Zoom process. The owner may be a helper and need not be the main client.
TEST_F(ZoomMonitorTest, MeetingWindowRules) {
    constexpr int helperPid = 4300;
    constexpr int otherPid = 500;
    struct Case {
        const char* what;
        std::optional<std::int32_t> owner;
        std::optional<std::string> name;
        bool evidence;
    } cases[] = {
        {"title in other letter case", zoomPid, "ZOOM MEETING", true},
        {"exact title", zoomPid, "Zoom Meeting", true},
        {"webinar", zoomPid, "zoom webinar", true},
        {"bare meeting", zoomPid, "Meeting", true},
        {"workplace meeting", zoomPid, "Zoom Workplace Meeting", true},
        {"other Zoom process", helperPid, "Zoom Meeting", true},
        {"title followed by a number", zoomPid, "Zoom Meeting 2", false},
        {"title with a trailing space", zoomPid, "Zoom Meeting ", false},
        {"title inside a longer one", zoomPid, "My Zoom Meeting", false},
        {"other title", zoomPid, "Zoom Workplace", false},
        {"meeting window of a process that is not Zoom", otherPid, "Meeting", false},
        {"no owner", std::nullopt, "Zoom Meeting", false},
        {"no name", zoomPid, std::nullopt, false},
    };
    // zoomRuns() replaces the whole list, so it must come before the two extra processes are
    // appended.
    evidence->zoomRuns(true);
    evidence->apps.push_back({helperPid, std::string("us.zoom.aomhost")});
    evidence->apps.push_back({otherPid, std::string("com.example.meeting")});
    evidence->zoomUsesInput(false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The unrelated window comes first, so the monitor must look beyond the first entry to
        // find the one under test.
        evidence->windows = {{otherPid, std::string("Notes")}, {cases[i].owner, cases[i].name}};
        if (i == 0)
            monitor->start();
        else
            nextPoll();
        EXPECT_EQ(monitor->positiveStreak() > 0, cases[i].evidence);
    }
}

TEST_F(ZoomMonitorTest, FailedQueriesCountAsNegative) {
    evidence->zoomRuns(true);
    evidence->failAudio = true;
    evidence->windows = {{zoomPid, std::string("Zoom Meeting")}};
    monitor->start();
    nextPoll();
    // The window test still answers when the audio query fails.
    EXPECT_TRUE(monitor->isMeetingActive.get());

    // With both queries failing the poll is merely negative; Zoom still counts as running because
    // the application list was read.
    evidence->failWindows = true;
    nextPoll();
    EXPECT_EQ(monitor->negativeStreak(), 1);
    EXPECT_TRUE(monitor->isZoomRunning.get());

    // A failed application list is treated like Zoom not running, and the exception does not leave
    // the poll. This is the second negative, so two more end the meeting.
    evidence->failApps = true;
    EXPECT_NO_THROW(nextPoll());
    EXPECT_FALSE(monitor->isZoomRunning.get());
    nextPoll();
    nextPoll();
    EXPECT_FALSE(monitor->isMeetingActive.get());
    EXPECT_EQ(ended, 1);
}

TEST_F(ZoomMonitorTest, FlagsChangeWithoutCallbacksAndNotifyOnlyOnChange) {
    monitor->onMeetingStarted = nullptr;
    monitor->onMeetingEnded = nullptr;
    int runningChanges = 0;
    int meetingChanges = 0;
    auto c1 = monitor->isZoomRunning.observe([&] { ++runningChanges; });
    auto c2 = monitor->isMeetingActive.observe([&] {
        // The counter goes up before the check, so the first notification must see true and the
        // second false.
        ++meetingChanges;
        // Observers see the new value.
        EXPECT_EQ(monitor->isMeetingActive.get(), meetingChanges == 1);
    });
    evidence->zoomRuns(true);
    evidence->zoomUsesInput(true);
    monitor->start();
    // Five positive polls in all: the second sets the flag and the other three must notify nobody.
    for (int i = 0; i < 4; ++i) nextPoll();
    EXPECT_TRUE(monitor->isMeetingActive.get());
    evidence->zoomRuns(false);
    // The fourth of these six negative polls ends the meeting; the last two change nothing, which
    // keeps both totals at 2.
    for (int i = 0; i < 6; ++i) nextPoll();
    EXPECT_FALSE(monitor->isMeetingActive.get());
    EXPECT_EQ(runningChanges, 2);
    EXPECT_EQ(meetingChanges, 2);
}

TEST_F(ZoomMonitorTest, StartAgainReplacesTheTimerAndKeepsState) {
    evidence->zoomRuns(true);
    evidence->zoomUsesInput(true);
    monitor->start();
    nextPoll();
    ASSERT_TRUE(monitor->isMeetingActive.get());
    // Stops partway through an interval, so that the old timer and the one armed by the second
    // start() would fire at different times.
    exec->advanceBy(1.0);
    monitor->start();  // polls at once: third positive
    EXPECT_EQ(monitor->positiveStreak(), 3);
    EXPECT_EQ(started, 1);
    int calls = evidence->appsCalls;
    exec->advanceBy(2.9);
    EXPECT_EQ(evidence->appsCalls, calls);  // the old timer (due after 2.0 s) is gone
    exec->advanceBy(0.1);
    EXPECT_EQ(evidence->appsCalls, calls + 1);
    // Ten more intervals on top of the one already counted make 11; a surviving second timer would
    // add further calls.
    exec->advanceBy(30);
    EXPECT_EQ(evidence->appsCalls, calls + 11);
}

// The callback calls start() from inside the poll that begins the meeting, so polling is
// re-entered. The nested poll is a third positive and must not report the start again.
TEST_F(ZoomMonitorTest, CallbackMayRestartPollingWithoutDoublingTheTimer) {
    evidence->zoomRuns(true);
    evidence->zoomUsesInput(true);
    monitor->onMeetingStarted = [this] {
        ++started;
        monitor->start();
    };
    monitor->start();
    nextPoll();  // starts the meeting; the callback polls once more
    EXPECT_EQ(started, 1);
    int calls = evidence->appsCalls;
    // One timer gives ten polls in 30 s. If the interrupted poll also armed its own timer, there
    // would be about twenty.
    exec->advanceBy(30);
    EXPECT_EQ(evidence->appsCalls, calls + 10);
}

TEST_F(ZoomMonitorTest, TimerHoldsTheMonitorWeakly) {
    evidence->zoomRuns(true);
    monitor->start();
    std::weak_ptr<ZoomMonitor> weak = monitor;
    // The fixture held the only strong reference, so a timer that owned the monitor would keep it
    // alive here. The evidence has its own owner in the fixture and can still be read.
    monitor.reset();
    EXPECT_TRUE(weak.expired());
    int calls = evidence->appsCalls;
    exec->advanceBy(30);
    EXPECT_EQ(evidence->appsCalls, calls);
}

}  // namespace
