/*
 * Checks the leases that keep a recording's activity text on show, by logging the text after each
 * change to the controller's activity map. A recording has one entry however many leases it holds:
 * the newest text is shown, and ending the shown lease brings back the latest text of those left.
 * The entry goes with the last lease, and with the last entry isProcessing turns false.
 */
#include "support/ControllerHarness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;

namespace {

class ActivityLeaseTest : public ControllerTest {
protected:
    void SetUp() override {
        makeController();
        // Runs on changes and not at the time of subscribing, so the log starts with the first
        // lease's text and not with "(none)".
        connection = controller->activities.observe([this] {
            const auto& map = controller->activities.get();
            auto it = map.find(id);
            seen.push_back(it == map.end() ? "(none)" : it->second);
        });
    }
    Uuid id = Uuid::generate();
    std::vector<std::string> seen;
    Connection connection;
};

TEST_F(ActivityLeaseTest, TheEntryShowsTheLatestTextAndGoesWithTheLastLease) {
    auto first = controller->beginActivity(id, "Saving recording…");
    auto second = controller->beginActivity(id, "Copying to Google Drive…");
    first.update("Still saving…");  // the latest text wins, whoever sets it
    second.release();               // not the one shown: nothing changes
    second.release();               // twice is once
    EXPECT_TRUE(controller->isProcessing.get());
    first.release();
    EXPECT_FALSE(controller->isProcessing.get());
    EXPECT_THAT(seen, ElementsAre("Saving recording…", "Copying to Google Drive…", "Still saving…", "(none)"));
}

TEST_F(ActivityLeaseTest, EndingTheShownLeasePutsBackTheLatestTextOfTheOthers) {
    auto a = controller->beginActivity(id, "A");
    auto b = controller->beginActivity(id, "B");
    auto c = controller->beginActivity(id, "C");
    b.update("B2");
    // B2 was set last and is shown. Ending it leaves A and C, so C returns; ending C then leaves
    // A.
    b.release();  // shown: the latest of the others is C
    c.release();
    EXPECT_THAT(seen, ElementsAre("A", "B", "C", "B2", "C", "A"));
    a.release();
    EXPECT_EQ(seen.back(), "(none)");
    EXPECT_TRUE(controller->activities.get().empty());
}

TEST_F(ActivityLeaseTest, AMovedLeaseEndsOnceAndOtherRecordingsAreApart) {
    auto other = Uuid::generate();
    std::optional<AppController::ActivityLease> moved;
    {
        auto lease = controller->beginActivity(id, "Saving recording…");
        auto elsewhere = controller->beginActivity(other, "Transcribing…");
        moved.emplace(std::move(lease));
        EXPECT_FALSE(lease.isHeld());
        EXPECT_TRUE(moved->isHeld());
    }  // `elsewhere` ends here; the moved-from lease ends nothing
    EXPECT_EQ(controller->activities.get(), (std::map<Uuid, std::string>{{id, "Saving recording…"}}));
    AppController::ActivityLease assigned;
    // The entry must survive both the move and the destruction of the moved-from lease; a double
    // release would remove it here.
    assigned = std::move(*moved);
    moved.reset();
    EXPECT_EQ(controller->activities.get().size(), 1u);
    assigned = AppController::ActivityLease();  // assigning over a lease ends it
    EXPECT_TRUE(controller->activities.get().empty());
    EXPECT_FALSE(controller->isProcessing.get());
}

TEST_F(ActivityLeaseTest, ALeaseThatOutlivesItsControllerDoesNothing) {
    auto lease = controller->beginActivity(id, "Saving recording…");
    // The observer reads through controller, which is null after the reset, so it has to be
    // disconnected first.
    connection.disconnect();
    controller.reset();
    lease.update("Nobody listens…");
    lease.release();
    SUCCEED();
}

}  // namespace
