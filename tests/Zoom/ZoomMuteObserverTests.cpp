/*
 * Checks how the mute state is read from Zoom's accessibility elements and how ZoomMuteObserver
 * caches that reading. The first group calls readMuteState() directly on a fake element tree: menu
 * titles are tried first, then descriptions inside meeting windows. The second group uses
 * isMutedInZoom(), which returns the last usable answer at once and starts a walk on another
 * thread when none is in progress. FakeTree can hold such a walk at a gate while HandClock moves
 * time, so a test must release the gate before it waits for the executor to become idle.
 */
#include "Async/ManualExecutor.h"
#include "Recording/ZoomMuteObserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace murmelode;

namespace {

constexpr int zoomPid = 900;

// Stands for an application, window, menu or control alike. The read counters let a test prove
// that an element was left untouched, and they are atomic because walks may run on another thread.
struct FakeElement : AccessibilityElement {
    std::optional<std::string> titleValue;
    std::optional<std::string> descriptionValue;
    std::vector<std::shared_ptr<FakeElement>> childElements;
    std::vector<std::shared_ptr<FakeElement>> windowElements;
    std::shared_ptr<FakeElement> menuBarElement;
    std::atomic<int> descriptionReads{0};
    std::atomic<int> titleReads{0};
    std::atomic<int> windowReads{0};

    std::shared_ptr<AccessibilityElement> menuBar() override { return menuBarElement; }
    std::vector<std::shared_ptr<AccessibilityElement>> children() override {
        // Built from an iterator pair because a vector of derived pointers does not convert to a
        // vector of base pointers, though each pointer does.
        return {childElements.begin(), childElements.end()};
    }
    std::vector<std::shared_ptr<AccessibilityElement>> windows() override {
        ++windowReads;
        return {windowElements.begin(), windowElements.end()};
    }
    std::optional<std::string> title() override {
        ++titleReads;
        return titleValue;
    }
    std::optional<std::string> description() override {
        ++descriptionReads;
        return descriptionValue;
    }
};

std::shared_ptr<FakeElement> element(std::optional<std::string> title = std::nullopt,
                                     std::optional<std::string> description = std::nullopt,
                                     std::vector<std::shared_ptr<FakeElement>> children = {}) {
    auto e = std::make_shared<FakeElement>();
    e->titleValue = std::move(title);
    e->descriptionValue = std::move(description);
    e->childElements = std::move(children);
    return e;
}

// A menu bar with one top-level menu per entry, each holding the given item titles.
std::shared_ptr<FakeElement> menuBar(std::vector<std::vector<std::string>> menus) {
    // The items sit three levels below the bar: a titled entry, an untitled menu, then the item
    // itself. The walk's depth limit is measured against this shape.
    auto bar = element();
    for (auto& items : menus) {
        auto menu = element();
        for (auto& title : items) menu->childElements.push_back(element(title));
        bar->childElements.push_back(element("Menu", std::nullopt, {menu}));
    }
    return bar;
}

// An element `depth` levels below `top`, with the given description.
std::shared_ptr<FakeElement> nestDescription(const std::shared_ptr<FakeElement>& top, int depth,
                                             const std::string& description) {
    auto current = top;
    for (int i = 0; i < depth; ++i) {
        // Only the last element gets the description; those on the way stay silent. With depth 0
        // the loop does not run, so the description is not applied and `top` is returned
        // unchanged.
        auto child = element(std::nullopt, i + 1 == depth ? std::optional(description) : std::nullopt);
        current->childElements.push_back(child);
        current = child;
    }
    return current;
}

// An application is found only if the test registered its pid; otherwise the walk gets null. Asked
// pids are recorded even when the lookup fails.
struct FakeTree : AccessibilityTree {
    bool trusted = true;
    std::map<int, std::shared_ptr<FakeElement>> applications;
    std::vector<int> askedPids;
    std::atomic<int> trustChecks{0};

    // When set, isTrusted() waits until release() (a slow accessibility bus), or,
    // one walk at a time, until finishOneWalk().
    bool gated = false;
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int walksAllowed = 0;

    bool isTrusted() override {
        // Counted before the wait, so a walk held at the gate already shows up. The asynchronous
        // tests use this as the number of walks begun.
        ++trustChecks;
        if (gated) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return open || walksAllowed > 0; });
            // Each permit lets one walk through and is then used up, so the next walk waits again.
            // Once the gate is open, permits are left alone.
            if (!open) --walksAllowed;
        }
        return trusted;
    }
    void finishOneWalk() {
        {
            // Changing the count under the mutex keeps a walk from missing the wake-up between
            // testing its condition and going to sleep. A permit given before the walk arrives is
            // kept for it.
            std::lock_guard lock(mutex);
            ++walksAllowed;
        }
        cv.notify_all();
    }
    std::shared_ptr<AccessibilityElement> application(int pid) override {
        askedPids.push_back(pid);
        auto it = applications.find(pid);
        return it == applications.end() ? nullptr : it->second;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            // Unlike a permit this stays in force, so later walks pass too until a test closes the
            // gate again.
            open = true;
        }
        cv.notify_all();
    }
};

struct ZoomMuteWalkTest : ::testing::Test {
    FakeTree tree;
    std::shared_ptr<FakeElement> zoom = element();
    std::vector<RunningApplication> apps = {{10, std::string("com.example.editor")},
                                            {zoomPid, std::string("us.zoom.xos")}};

    void SetUp() override { tree.applications[zoomPid] = zoom; }
    // Runs the walk synchronously on the test's thread. True means muted, false unmuted, and an
    // empty result means that nothing in the tree gave an answer.
    std::optional<bool> read() { return ZoomMuteObserver::readMuteState(tree, apps); }
    std::shared_ptr<FakeElement> addMeetingWindow(const std::string& title = "Zoom Meeting") {
        auto window = element(title);
        zoom->windowElements.push_back(window);
        return window;
    }
};

// The permission check comes before the search for Zoom, so the outcome is the same with an empty
// application list and no pid is ever asked for.
TEST_F(ZoomMuteWalkTest, UntrustedGivesNoAnswerWhetherOrNotZoomRuns) {
    zoom->menuBarElement = menuBar({{"Mute Audio"}});
    tree.trusted = false;
    EXPECT_EQ(read(), std::nullopt);
    apps.clear();
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_TRUE(tree.askedPids.empty());
}

// The client is picked by its exact, case-sensitive identifier. The helper and the second client
// would both answer true, so false shows that only the first match was consulted.
TEST_F(ZoomMuteWalkTest, OnlyTheFirstZoomClientIsAsked) {
    apps = {{5, std::string("us.zoom.aomhost")},
            {zoomPid, std::string("us.zoom.xos")},
            {zoomPid + 1, std::string("us.zoom.xos")}};
    auto second = element();
    second->menuBarElement = menuBar({{"Unmute Audio"}});
    tree.applications[zoomPid + 1] = second;
    tree.applications[5] = second;
    zoom->menuBarElement = menuBar({{"Mute Audio"}});
    EXPECT_EQ(read(), false);
    EXPECT_EQ(tree.askedPids, std::vector<int>{zoomPid});

    // Neither identifier matches now, so the list of asked pids stays at its single earlier entry.
    apps = {{5, std::string("us.zoom.aomhost")}, {6, std::string("US.ZOOM.XOS")}};
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(tree.askedPids.size(), 1u);
}

// A title names the action on offer, not the state: "Mute Audio" means the user is audible and
// gives false, "Unmute Audio" gives true. The whole title must match, ignoring letter case, so an
// added ellipsis or space gives no answer.
TEST_F(ZoomMuteWalkTest, MenuTitles) {
    struct Case {
        std::vector<std::vector<std::string>> menus;
        std::optional<bool> answer;
    } cases[] = {
        {{{"Mute Audio"}}, false},
        {{{"Unmute Audio"}}, true},
        {{{"UNMUTE AUDIO"}}, true},
        {{{"mute audio"}}, false},
        {{{"Mute Audio…"}}, std::nullopt},
        {{{"Mute Audio "}}, std::nullopt},
        {{{"Mute My Audio"}}, std::nullopt},
        {{{"Mute"}, {"Start Video", "Unmute Audio"}}, true},
        {{{"Unmute Audio", "Mute Audio"}}, true},  // the first item with either title decides
        {{{"Mute Audio"}, {"Unmute Audio"}}, false},
        {{}, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        zoom->menuBarElement = menuBar(cases[i].menus);
        EXPECT_EQ(read(), cases[i].answer);
    }
}

// Menu and window contradict each other on purpose. The menu's false must win, and the zero
// counters show that the window list was not even fetched.
TEST_F(ZoomMuteWalkTest, MenuAnswerWinsWithoutLookingAtAnyWindow) {
    zoom->menuBarElement = menuBar({{"Mute Audio"}});
    auto window = addMeetingWindow();
    nestDescription(window, 1, "Audio muted");
    EXPECT_EQ(read(), false);
    EXPECT_EQ(zoom->windowReads, 0);
    EXPECT_EQ(window->titleReads, 0);
}

TEST_F(ZoomMuteWalkTest, ItemsBelowTheThirdMenuLevelAreNotExamined) {
    auto bar = menuBar({{"Audio"}});
    // This is the item "Audio" on the third level. The submenu hung below it is on the fourth and
    // its "Unmute Audio" on the fifth, beyond what the walk reads.
    auto item = bar->childElements[0]->childElements[0]->childElements[0];
    auto submenu = element(std::nullopt, std::nullopt, {element("Unmute Audio")});
    item->childElements.push_back(submenu);
    zoom->menuBarElement = bar;
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(submenu->childElements[0]->titleReads, 0);
}

// There is no menu bar, so the window descriptions decide. Only the ending counts, ignoring letter
// case, and "audio unmuted" does not end in "audio muted", so the two suffixes cannot be confused.
TEST_F(ZoomMuteWalkTest, DescriptionSuffixes) {
    struct Case {
        std::string description;
        std::optional<bool> answer;
    } cases[] = {
        {"Audio muted", true},
        {"Your audio muted", true},
        {"AUDIO MUTED", true},
        {"Participant, Audio Unmuted", false},
        {"audio unmuted", false},
        {"Audio muted, video on", std::nullopt},  // only contains the words
        {"Audio muted.", std::nullopt},
        {"Audio is muted", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // Windows accumulate in the application element, and one left from an earlier case could
        // answer before the new one.
        zoom->windowElements.clear();
        nestDescription(addMeetingWindow(), 2, c.description);
        EXPECT_EQ(read(), c.answer);
    }
}

TEST_F(ZoomMuteWalkTest, TheWindowItselfAndItsDescendantsDownToDepthFourAreExamined) {
    for (int depth : {0, 1, 4, 5, 6}) {
        SCOPED_TRACE(depth);
        zoom->windowElements.clear();
        auto window = addMeetingWindow();
        std::shared_ptr<FakeElement> target = window;
        // Depth 0 means the window itself, which nestDescription() would leave without a
        // description.
        if (depth == 0)
            window->descriptionValue = "audio muted";
        else
            target = nestDescription(window, depth, "audio muted");
        EXPECT_EQ(read(), depth <= 4 ? std::optional(true) : std::nullopt);
        // Below depth 4 nothing is read at all.
        if (depth > 4) {
            EXPECT_EQ(target->descriptionReads, 0);
        }
    }
}

// The unmuted element lies deeper but in the first branch, the muted one higher but in the second.
// Depth-first order reaches the unmuted one first; a level-by-level search would return true.
TEST_F(ZoomMuteWalkTest, SearchIsDepthFirstAndTheElementBeforeItsChildren) {
    auto window = addMeetingWindow();
    auto first = element(std::nullopt, std::nullopt, {element(std::nullopt, "audio unmuted")});
    auto second = element(std::nullopt, "audio muted");
    window->childElements = {first, second};
    EXPECT_EQ(read(), false);

    // The window's own description is read before its children, so it overrides the same tree.
    window->descriptionValue = "audio muted";
    EXPECT_EQ(read(), true);
}

// Window titles are compared with letter case, unlike menu titles. Both descriptions say muted, so
// any looser comparison would turn the empty result into true.
TEST_F(ZoomMuteWalkTest, OnlyWindowsTitledExactlyZoomMeetingAreSearched) {
    zoom->menuBarElement = menuBar({{"Leave Meeting"}});  // menus without an answer
    auto other = addMeetingWindow("zoom meeting");
    nestDescription(other, 1, "audio muted");
    auto numbered = addMeetingWindow("Zoom Meeting 2");
    nestDescription(numbered, 1, "audio muted");
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_EQ(other->descriptionReads, 0);
}

// A meeting window without a usable description does not end the search. The second window answers
// false, and the third is then left unread.
TEST_F(ZoomMuteWalkTest, WithSeveralMeetingWindowsTheFirstWithAnAnswerDecides) {
    auto silent = addMeetingWindow();
    nestDescription(silent, 2, "Start video");
    auto unmuted = addMeetingWindow();
    nestDescription(unmuted, 1, "audio unmuted");
    auto muted = addMeetingWindow();
    nestDescription(muted, 1, "audio muted");
    EXPECT_EQ(read(), false);
    EXPECT_EQ(muted->descriptionReads, 0);
}

TEST_F(ZoomMuteWalkTest, MissingElementsGiveNoAnswer) {
    EXPECT_EQ(read(), std::nullopt);  // no menu bar, no windows
    tree.applications.clear();
    EXPECT_EQ(read(), std::nullopt);
}

// A manual executor whose clock the test moves by hand, also while a walk hangs
// (the manual executor itself waits for outstanding work before it moves its clock).
struct HandClock : Executor {
    std::shared_ptr<ManualExecutor> inner;
    std::atomic<double> offset{0};
    explicit HandClock(std::shared_ptr<ManualExecutor> e) : inner(std::move(e)) {}
    void post(std::function<void()> job) override { inner->post(std::move(job)); }
    TimerHandle postAfter(double seconds, std::function<void()> job) override {
        return inner->postAfter(seconds, std::move(job));
    }
    // Only the reported time includes the offset. Timers go to the inner executor and run on its
    // clock, so advance() ages answers without firing anything.
    double now() const override { return inner->now() + offset.load(); }
    bool isCurrentThread() const override { return inner->isCurrentThread(); }
    // Forwarded so that the inner executor knows about walks on other threads; runUntilIdle()
    // relies on this to wait for them.
    void beginExternalWork() override { inner->beginExternalWork(); }
    void endExternalWork() override { inner->endExternalWork(); }
    // A separate load and store, so only one thread may move the clock.
    void advance(double seconds) { offset = offset.load() + seconds; }
};

// The asynchronous reader.
struct ZoomMuteObserverTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    std::shared_ptr<HandClock> clock = std::make_shared<HandClock>(exec);
    std::shared_ptr<FakeTree> tree = std::make_shared<FakeTree>();
    std::shared_ptr<FakeElement> zoom = element();
    std::thread::id mainThread = std::this_thread::get_id();
    std::shared_ptr<std::atomic<int>> queriesOffMain = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<ZoomMuteObserver> observer;

    void SetUp() override {
        tree->applications[zoomPid] = zoom;
        zoom->menuBarElement = menuBar({{"Unmute Audio"}});
        // Copied into locals so that the lambda, which runs on the walking thread, holds its own
        // counter and thread id instead of a pointer to the fixture.
        auto counter = queriesOffMain;
        auto main = mainThread;
        observer = ZoomMuteObserver::create(
            tree,
            [counter, main] {
                if (std::this_thread::get_id() != main) ++*counter;
                return std::vector<RunningApplication>{{zoomPid, std::string("us.zoom.xos")}};
            },
            clock);
    }
    void TearDown() override {
        // A walk still held at the gate would wait forever, so the gate opens before the executor
        // is drained.
        tree->release();
        exec->runUntilIdle();
    }
};

// The first call starts the walk and returns at once with nothing. The result is available only
// after runUntilIdle() has let the walk finish and deliver it.
TEST_F(ZoomMuteObserverTest, FirstCallHasNoAnswerAndTheWalkRunsOffTheMainThread) {
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    EXPECT_TRUE(observer->isWalking());
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_FALSE(observer->isWalking());
    EXPECT_EQ(*queriesOffMain, 1);
    EXPECT_EQ(observer->isMutedInZoom(), true);
}

TEST_F(ZoomMuteObserverTest, AnswersFollowTheLatestWalk) {
    observer->isMutedInZoom();
    exec->runUntilIdle();
    // Swapped only after the executor is idle, since a running walk reads these elements from its
    // own thread.
    zoom->menuBarElement = menuBar({{"Mute Audio"}});
    clock->advance(0.5);
    EXPECT_EQ(observer->isMutedInZoom(), true);  // the earlier walk's answer, starting the next
    exec->runUntilIdle();
    clock->advance(0.5);
    EXPECT_EQ(observer->isMutedInZoom(), false);
}

// The answer ages from when its walk finished; it outlives a walk in progress and
// lapses only after several seconds without a finished walk.
TEST_F(ZoomMuteObserverTest, AnAnswerLastsWhileTheNextWalkRunsAndLapsesOnlyWithoutAFinishedWalk) {
    observer->isMutedInZoom();
    exec->runUntilIdle();
    tree->gated = true;  // the next walk hangs
    // The answer is 0.5 s old here, and this call starts the walk that hangs. The next advance
    // brings its age to 0.01 s below the limit, the one after to 0.01 s above it, where it lapses.
    clock->advance(0.5);
    EXPECT_EQ(observer->isMutedInZoom(), true);
    // False means that work is still outstanding, which confirms that the walk is held at the
    // gate.
    EXPECT_FALSE(exec->runUntilIdle(0.05));
    clock->advance(ZoomMuteObserver::maxAnswerAge - 0.51);
    EXPECT_EQ(observer->isMutedInZoom(), true);
    clock->advance(0.02);
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    // The hanging walk finishes: its answer is fresh.
    tree->release();
    ASSERT_TRUE(exec->runUntilIdle());
    // Age is counted from the finish just reached. Counted from the start of that walk, the answer
    // would already have lapsed.
    clock->advance(ZoomMuteObserver::maxAnswerAge - 0.01);
    EXPECT_EQ(observer->isMutedInZoom(), true);
}

// Five calls over 2.5 s meet one walk in progress, so each returns empty and none starts another;
// the single trust check proves it.
TEST_F(ZoomMuteObserverTest, AHangingWalkNeverBlocksTheCallerAndIsNotStackedUp) {
    tree->gated = true;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
        EXPECT_FALSE(exec->runUntilIdle(0.02));
        clock->advance(0.5);
    }
    EXPECT_EQ(tree->trustChecks, 1);
    tree->release();
    ASSERT_TRUE(exec->runUntilIdle());
    // That walk began 2.5 s ago but has just finished.
    EXPECT_EQ(observer->isMutedInZoom(), true);
    exec->runUntilIdle();
    // The call above returned the stored answer and, with no walk in progress, started the second
    // one.
    EXPECT_EQ(tree->trustChecks, 2);
}

// Each walk takes longer than the controller's tick: a user who stays muted is
// answered "muted" on every tick once the first walk has finished.
TEST_F(ZoomMuteObserverTest, WalksSlowerThanATickGiveASteadyAnswer) {
    struct Case {
        double walkSeconds;
    } cases[] = {{0.7}, {1.2}, {2.6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walkSeconds);
        // Builds a new observer for each case, so no answer carries over. The clock is not reset,
        // which is why `now` is kept relative to the start of the case.
        SetUp();
        tree->gated = true;
        double now = 0;
        std::optional<double> walkEnds;
        std::vector<std::optional<bool>> answers;
        for (int tick = 0; tick < 16; ++tick) {
            const double tickAt = tick * 0.5;
            if (walkEnds && *walkEnds <= tickAt) {
                // Time first moves to the exact moment the walk ends, so that its answer is
                // stamped then and not at the later tick. With 0.7 s the walk ends between ticks 1
                // and 2.
                clock->advance(*walkEnds - now);
                now = *walkEnds;
                tree->finishOneWalk();
                ASSERT_TRUE(exec->runUntilIdle());
                walkEnds.reset();
            }
            clock->advance(tickAt - now);
            now = tickAt;
            // Comparing the state before and after the call tells whether this very call started a
            // walk, and so when that walk is due to end.
            const bool wasWalking = observer->isWalking();
            answers.push_back(observer->isMutedInZoom());
            if (!wasWalking && observer->isWalking()) walkEnds = now + c.walkSeconds;
            exec->runUntilIdle(0.01);
        }
        const auto first = std::find(answers.begin(), answers.end(), std::optional<bool>(true));
        ASSERT_NE(first, answers.end());
        // With 2.6 s the bound is 5 + 1 = 6: the walk ends after tick 5 at 2.5 s and is first seen
        // at tick 6. The next one ends at 5.6 s, so at tick 11 the first answer is 2.9 s old and
        // must still hold.
        EXPECT_LE(first - answers.begin(), static_cast<long>(c.walkSeconds / 0.5) + 1);
        for (auto it = first; it != answers.end(); ++it) EXPECT_EQ(*it, true) << "tick " << (it - answers.begin());
        tree->release();
        // The last walk has to leave the gate before it is closed again for the next case; closed
        // too early, the gate could catch that walk once more.
        exec->runUntilIdle();
        tree->open = false;
        tree->walksAllowed = 0;
    }
}

TEST_F(ZoomMuteObserverTest, AnswersFromBeforeANewRecordingAreForgotten) {
    observer->isMutedInZoom();
    exec->runUntilIdle();
    // Drops the stored answer, so the next call returns empty although no time has passed. That
    // same call starts a new walk, whose result counts again.
    observer->forgetEarlierAnswers();
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    exec->runUntilIdle();
    EXPECT_EQ(observer->isMutedInZoom(), true);
}

TEST_F(ZoomMuteObserverTest, AWalkBegunBeforeTheRecordingStartedDoesNotCount) {
    tree->gated = true;
    observer->isMutedInZoom();
    EXPECT_FALSE(exec->runUntilIdle(0.05));
    // Called while the walk is held, so its result arrives after the reset but describes the time
    // before it. The result is discarded, and the next call returns empty and starts a walk that
    // counts.
    observer->forgetEarlierAnswers();
    tree->release();
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    exec->runUntilIdle();
    EXPECT_EQ(observer->isMutedInZoom(), true);
}

// The list is fetched during the walk, so the exception arises there. The executor must still
// become idle, which means the failed walk is reported as finished, and the caller sees only an
// empty answer.
TEST_F(ZoomMuteObserverTest, AFailingApplicationListGivesNoAnswer) {
    observer = ZoomMuteObserver::create(
        tree, []() -> std::vector<RunningApplication> { throw std::runtime_error("no /proc"); }, clock);
    observer->isMutedInZoom();
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
}

}  // namespace
