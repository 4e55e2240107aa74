/*
 * Checks the permissions pane without any widgets. The first tests cover the plain functions that
 * turn a permission's kind and status into a control, tint, title and header, and the request that
 * opens the matching system settings page. The last one drives the pane model's refresh loop in
 * virtual time through a ManualExecutor, with a fake that counts refreshes.
 */
#include "Views/Settings/PermissionsDecisions.h"
#include "Views/Settings/PermissionsPaneModel.h"

#include "Async/ManualExecutor.h"
#include "Control/Workspace.h"
#include "support/FakePermissionStates.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

using namespace murmelode;
using namespace murmelode::settings;
using Status = Permissions::Status;
using Kind = PermissionKind;
using ::testing::ElementsAre;

namespace {

// Green goes with granted alone. A refused permission leads to the settings, and one not asked yet
// gets "Allow…" for microphone and speech recognition, but still leads to the settings for screen
// recording and accessibility.
TEST(PermissionsDecisions, EachRowsTrailingControlByStatus) {
    struct Case {
        Kind kind;
        Status status;
        TrailingControl control;
        Tint tint;
    };
    const Case cases[] = {
        {Kind::microphone, Status::granted, TrailingControl::allowed, Tint::green},
        {Kind::microphone, Status::denied, TrailingControl::openSettings, Tint::orange},
        {Kind::microphone, Status::notAsked, TrailingControl::allow, Tint::orange},
        {Kind::speechRecognition, Status::notAsked, TrailingControl::allow, Tint::orange},
        {Kind::notifications, Status::denied, TrailingControl::openSettings, Tint::orange},
        {Kind::notifications, Status::granted, TrailingControl::allowed, Tint::green},
        // Only granted or denied, also before the first probe has answered.
        {Kind::screenRecording, Status::granted, TrailingControl::allowed, Tint::green},
        {Kind::screenRecording, Status::denied, TrailingControl::openSettings, Tint::orange},
        {Kind::screenRecording, Status::notAsked, TrailingControl::openSettings, Tint::orange},
        {Kind::accessibility, Status::notAsked, TrailingControl::openSettings, Tint::orange},
        {Kind::accessibility, Status::denied, TrailingControl::openSettings, Tint::orange},
        {Kind::accessibility, Status::granted, TrailingControl::allowed, Tint::green},
    };
    for (const auto& c : cases) {
        // Packs both enum values into one number for the failure message: 32 would mean kind 3
        // with status 2.
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + static_cast<int>(c.status));
        EXPECT_EQ(trailingControl(c.kind, c.status), c.control);
        EXPECT_EQ(tileTint(c.kind, c.status), c.tint);
    }
    EXPECT_EQ(trailingTitle(TrailingControl::allowed), "Allowed");
    EXPECT_EQ(trailingTitle(TrailingControl::openSettings), "Open Settings…");
    EXPECT_EQ(trailingTitle(TrailingControl::allow), "Allow…");
}

TEST(PermissionsDecisions, RowsAndHeader) {
    // Both lists are filled in row order, so the flags below match the titles by position: only
    // microphone and screen recording are required.
    std::vector<std::string> titles;
    std::vector<bool> required;
    for (const auto& row : permissionRows()) {
        titles.emplace_back(row.title);
        required.push_back(row.required);
    }
    EXPECT_THAT(titles, ElementsAre("Microphone", "Screen & System Audio Recording", "Accessibility",
                                    "Speech Recognition", "Notifications"));
    EXPECT_THAT(required, ElementsAre(true, true, false, false, false));

    // Optional ones play no part.
    auto set = permissionsHeader(Status::granted, Status::granted);
    EXPECT_EQ(set.symbol, "checkmark.shield.fill");
    EXPECT_EQ(set.tint, Tint::green);
    EXPECT_EQ(set.title, "You're all set");
    // Each pair leaves exactly one of the two required permissions ungranted, so either one alone
    // must turn the header orange, and not asked must count the same as denied.
    for (auto [mic, screen] : {std::pair{Status::granted, Status::denied}, std::pair{Status::notAsked, Status::granted},
                               std::pair{Status::granted, Status::notAsked}}) {
        auto needs = permissionsHeader(mic, screen);
        EXPECT_EQ(needs.symbol, "lock.trianglebadge.exclamationmark.fill");
        EXPECT_EQ(needs.tint, Tint::orange);
        EXPECT_EQ(needs.title, "Murmelode needs a few permissions");
    }
}

// Records the addresses instead of opening them, so the test can compare them in order.
class OpenedLinks final : public Workspace {
public:
    std::vector<std::string> opened;
    void openURL(const std::string& url) override { opened.push_back(url); }
    void openNewInstance() override {}
};

TEST(PermissionsDecisions, EachRowAsksForItsOwnPermission) {
    auto links = std::make_shared<OpenedLinks>();
    Permissions::Application app;
    app.workspace = links;
    app.bundleIdentifier = "com.murmelode.Test";
    // This setting is static and outlives the `permissions` object, so the last line of the test
    // resets it. Otherwise later tests would still send their links to this recorder.
    Permissions::configureApplication(app);
    // Without probes nothing can be asked, so every request of a refused permission
    // opens its own page.
    auto permissions = std::make_shared<Permissions>();
    permissions->microphone.set(Status::denied);
    permissions->screenRecording.set(Status::denied);
    permissions->accessibility.set(Status::denied);
    permissions->speechRecognition.set(Status::denied);
    permissions->notifications.set(Status::denied);
    // Requests follow the order of permissionRows(), and so do the expected links; reordering the
    // rows means reordering both tests' lists.
    for (const auto& row : permissionRows()) request(*permissions, row.kind);
    const std::string pane = "x-apple.systempreferences:com.apple.preference.security?";
    EXPECT_THAT(
        links->opened,
        ElementsAre(pane + "Privacy_Microphone", pane + "Privacy_ScreenCapture", pane + "Privacy_Accessibility",
                    pane + "Privacy_SpeechRecognition",
                    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.murmelode.Test"));
    Permissions::configureApplication({});
}

// The clock starts at 0 and moves only through advanceBy, so the counts are exact. The pane is
// shown at 5 seconds, and the refreshes fall at 5, 6.5, 8 and 9.5 until it is hidden.
TEST(PermissionsPaneModel, RefreshesAtOnceThenEveryOneAndAHalfSecondsWhileShown) {
    auto exec = std::make_shared<ManualExecutor>();
    auto permissions = std::make_shared<test::FakePermissionStates>();
    PermissionsPaneModel model(permissions, exec);
    exec->advanceBy(5);
    EXPECT_EQ(permissions->refreshes, 0) << "nothing before the pane is shown";

    model.shown();
    EXPECT_EQ(permissions->refreshes, 1);
    exec->advanceBy(1.4);
    EXPECT_EQ(permissions->refreshes, 1);
    exec->advanceBy(0.1);
    EXPECT_EQ(permissions->refreshes, 2);
    model.shown();  // no second loop
    // Three seconds hold two ticks of the one loop, taking the count from 2 to 4. A refresh on the
    // repeated shown() or a second loop would push it higher.
    exec->advanceBy(3);
    EXPECT_EQ(permissions->refreshes, 4);

    model.hidden();
    // Long enough for six more ticks, so a loop that survived hidden() would show in the count.
    exec->advanceBy(10);
    EXPECT_EQ(permissions->refreshes, 4);
    EXPECT_FALSE(model.isPolling());

    model.shown();
    EXPECT_EQ(permissions->refreshes, 5) << "at once again";
    // The interval counts from the new showing, not from the ticks before the pane was hidden.
    exec->advanceBy(1.5);
    EXPECT_EQ(permissions->refreshes, 6);
    model.hidden();
    exec->advanceBy(5);
    EXPECT_EQ(permissions->refreshes, 6);
}

}  // namespace
