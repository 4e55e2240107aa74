/*
 * Checks that asking for accessibility trust just posts a notification and leaves the desktop
 * setting to the user. The trust object answers from the Permissions it shares with the test, and
 * those are read from the probes by refresh(). That reading runs on a manual executor, so a
 * refresh counts only after the executor has been run until idle.
 */
#include "Async/ManualExecutor.h"
#include "Control/AccessibilityTrust.h"
#include "Control/PermissionProbes.h"
#include "Control/Permissions.h"
#include "support/FakeNotifier.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace murmelode;
using namespace murmelode::test;

namespace {

// The desktop's answers; counts each attempt to switch accessibility on.
class CountingProbes final : public PermissionProbes {
public:
    std::atomic<bool> accessibility{false};
    std::atomic<int> enableCalls{0};

    bool microphoneAvailable() override { return true; }
    bool screenCaptureAvailable() override { return true; }
    bool accessibilityEnabled() override { return accessibility; }
    bool notificationServerAvailable() override { return true; }
    void enableAccessibility() override {
        // Changes the setting as well as counting, so after a wrong call the fake desktop behaves
        // as if it had been switched on.
        ++enableCalls;
        accessibility = true;
    }
    bool speechModelInstalled() override { return true; }
};

TEST(AccessibilityTrustTest, ThePromptTellsTheUserAndNeverSwitchesTheDesktopSettingOn) {
    auto exec = std::make_shared<ManualExecutor>();
    auto probes = std::make_shared<CountingProbes>();
    auto permissions = std::make_shared<Permissions>(Permissions::Collaborators{probes, nullptr, exec});
    auto notifier = std::make_shared<FakeNotifier>();
    auto trust = makePermissionsAccessibilityTrust(permissions, notifier);

    permissions->refresh();
    // Asserted, because until the reading has finished isTrusted() would not tell what the probes
    // say.
    ASSERT_TRUE(exec->runUntilIdle(30));
    EXPECT_FALSE(trust->isTrusted());

    trust->promptForTrust();
    ASSERT_TRUE(exec->runUntilIdle(30));
    EXPECT_EQ(probes->enableCalls.load(), 0);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, "Allow accessibility access");
    EXPECT_NE(notifier->posted[0].body.find("accessibility settings"), std::string::npos);

    // Turned on by the user: trusted at the next reading.
    probes->accessibility = true;
    permissions->refresh();
    ASSERT_TRUE(exec->runUntilIdle(30));
    EXPECT_TRUE(trust->isTrusted());
}

}  // namespace
