/*
 * Tests the life of the Zoom prompt: shown, answered, dismissed, replaced or timed out after 90
 * seconds. Time moves only through the manual executor, so the limits are checked exactly and
 * without waiting. The fake presenter keeps closed panels in its list, which lets a test look at
 * them afterwards.
 */
#include "Async/ManualExecutor.h"
#include "Control/ZoomPrompt.h"
#include "support/FakeZoomPromptPresenter.h"

#include <gtest/gtest.h>

using namespace murmelode;
using namespace murmelode::test;

namespace {

struct ZoomPromptTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> exec = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeZoomPromptPresenter> presenter = std::make_shared<FakeZoomPromptPresenter>();
    // Must stay below exec and presenter, since members are initialised in order and this one uses
    // both.
    std::shared_ptr<ZoomPrompt> prompt = ZoomPrompt::create(presenter, exec);
    int records = 0;

    void show() {
        prompt->show([this] { ++records; });
    }
};

TEST_F(ZoomPromptTest, UnansweredPanelGoesAwayAfterNinetySeconds) {
    show();
    ASSERT_EQ(presenter->panels.size(), 1u);
    EXPECT_TRUE(prompt->isShown());
    exec->advanceBy(89.9);
    EXPECT_EQ(presenter->visibleCount(), 1u);
    exec->advanceBy(0.1);
    EXPECT_EQ(presenter->visibleCount(), 0u);
    EXPECT_FALSE(prompt->isShown());
    EXPECT_EQ(records, 0);
    EXPECT_EQ(exec->pendingTimers(), 0u);
}

// The second panel appears at 60 s, so it must last until 150 s and not until 90.
TEST_F(ZoomPromptTest, SecondShowReplacesTheFirstAndOnlyItsOwnTimerCounts) {
    show();
    exec->advanceBy(60);
    show();
    ASSERT_EQ(presenter->panels.size(), 2u);
    EXPECT_TRUE(presenter->panels[0]->closed);
    EXPECT_EQ(presenter->visibleCount(), 1u);
    // The first panel's 90 s are up; its timer must not take the second away.
    exec->advanceBy(30);
    EXPECT_EQ(presenter->visibleCount(), 1u);
    EXPECT_TRUE(prompt->isShown());
    // Now at 149.9 s in total, just short of the second panel's end.
    exec->advanceBy(59.9);
    EXPECT_TRUE(prompt->isShown());
    exec->advanceBy(0.1);
    EXPECT_FALSE(prompt->isShown());
    EXPECT_EQ(presenter->visibleCount(), 0u);
}

TEST_F(ZoomPromptTest, RecordClosesThePanelBeforeTheActionRuns) {
    bool closedWhenRun = false;
    prompt->show([&] {
        // Sampled inside the action, because afterwards the panel is closed either way.
        closedWhenRun = presenter->last()->closed && !prompt->isShown();
        ++records;
        // The start calls dismiss again; nothing is left to dismiss.
        prompt->dismiss();
    });
    FakeZoomPromptPresenter::clickRecord(presenter->last());
    EXPECT_EQ(records, 1);
    EXPECT_TRUE(closedWhenRun);
    EXPECT_TRUE(presenter->last()->destroyed);
    // Well past 90 s, to show that no leftover timer acts.
    exec->advanceBy(200);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(presenter->panels.size(), 1u);
}

TEST_F(ZoomPromptTest, NotNowClosesWithoutRecordingAndStopsTheTimer) {
    show();
    FakeZoomPromptPresenter::clickNotNow(presenter->last());
    EXPECT_FALSE(prompt->isShown());
    EXPECT_EQ(records, 0);
    EXPECT_EQ(exec->pendingTimers(), 0u);
}

TEST_F(ZoomPromptTest, DismissWithoutPanelDoesNothingAndShowingAgainWorks) {
    prompt->dismiss();
    EXPECT_TRUE(presenter->panels.empty());
    show();
    prompt->dismiss();
    // A repeated dismissal must be harmless.
    prompt->dismiss();
    EXPECT_EQ(presenter->panels.size(), 1u);
    show();
    EXPECT_EQ(presenter->visibleCount(), 1u);
    exec->advanceBy(90);
    EXPECT_EQ(presenter->visibleCount(), 0u);
}

}  // namespace
