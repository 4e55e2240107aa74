/*
 * Checks the wording and rules behind the General pane, first as plain functions over tables of
 * cases, then through GeneralPaneModel with a real controller and store. The decision functions
 * turn a path, a phase or a pair of permission states into what the pane shows. The model tests
 * follow a chosen folder into the settings and on to the reloaded library, and see it refused
 * while a recording runs. A login item that can throw stands in for a desktop that refuses a
 * change.
 */
#include "Views/Settings/AboutDecisions.h"
#include "Views/Settings/GeneralDecisions.h"
#include "Views/Settings/GeneralPaneModel.h"
#include "ViewsSettings/Harness.h"

#include "Control/LoginItem.h"

#include <gmock/gmock.h>

#include <stdexcept>

using namespace murmelode;
using namespace murmelode::settings;
using namespace murmelode::test;
using Status = Permissions::Status;
using Phase = AppController::Phase;

namespace {

TEST(GeneralDecisions, TheSaveFolderIsShownWithTheHomeAsTilde) {
    const fs::path home = "/home/ada";
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The path is tidied before the home is replaced: "/home/ada//Talks/./2025" becomes
    // "/home/ada/Talks/2025", then "~/Talks/2025". The home is compared by whole path components,
    // since a plain text prefix would turn "/home/adam/Recordings" into "~m/Recordings".
    const Case cases[] = {
        {"/home/ada/Documents/Murmelode", "~/Documents/Murmelode"},
        {"~/Documents/Murmelode", "~/Documents/Murmelode"},
        {"~", "~"},
        {"/home/ada", "~"},
        {"/home/ada/Recordings/", "~/Recordings"},
        {"/home/adam/Recordings", "/home/adam/Recordings"},  // not inside the home
        {"/srv/meetings", "/srv/meetings"},
        {"/home/ada//Talks/./2025", "~/Talks/2025"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(displayedSaveFolder(c.stored, home), c.shown);
    }
    // Expanding is the way back from the shown form to a usable path.
    EXPECT_EQ(expandedSaveFolder("~/Talks", home), fs::path("/home/ada/Talks"));
    // A trailing slash on the home itself makes no difference.
    EXPECT_EQ(displayedSaveFolder("/home/ada/Talks", "/home/ada/"), "~/Talks");
}

TEST(GeneralDecisions, ChangingTheFolderWaitsUntilNothingRuns) {
    struct Case {
        Phase phase;
        bool activity;
        bool enabled;
    };
    // Only idle without activity allows a change; either a phase other than idle or running
    // activity is enough to block it.
    const Case cases[] = {
        {Phase::idle, false, true},       {Phase::idle, true, false},      {Phase::starting, false, false},
        {Phase::recording, false, false}, {Phase::stopping, false, false}, {Phase::recording, true, false},
    };
    for (const auto& c : cases) {
        // Gives each case its own number: phase value p becomes 2p without activity and 2p + 1
        // with it.
        SCOPED_TRACE(static_cast<int>(c.phase) * 2 + c.activity);
        auto state = changeFolderState(c.phase, c.activity);
        EXPECT_EQ(state.enabled, c.enabled);
        // Off always says why; on says nothing.
        EXPECT_EQ(state.note.empty(), c.enabled);
    }
    // The two obstacles need different explanations, so one shared text would fail here.
    EXPECT_NE(changeFolderState(Phase::recording, false).note, changeFolderState(Phase::idle, true).note);
}

TEST(GeneralDecisions, TheSummaryCountsOnlyMicrophoneAndScreen) {
    struct Case {
        Status microphone, screen;
        bool allowed;
    };
    // A permission not yet asked for counts like a denied one: both must be granted.
    const Case cases[] = {{Status::granted, Status::granted, true},   {Status::granted, Status::denied, false},
                          {Status::denied, Status::granted, false},   {Status::notAsked, Status::granted, false},
                          {Status::granted, Status::notAsked, false}, {Status::denied, Status::denied, false}};
    for (const auto& c : cases) {
        auto summary = permissionSummary(c.microphone, c.screen);
        EXPECT_EQ(requiredPermissionsAllowed(c.microphone, c.screen), c.allowed);
        if (c.allowed)
            EXPECT_EQ(summary,
                      (SymbolText{"checkmark.circle.fill", Tint::green, "All required permissions are allowed"}));
        else
            EXPECT_EQ(summary,
                      (SymbolText{"exclamationmark.circle.fill", Tint::orange, "Some permissions are still needed"}));
    }
}

TEST(GeneralDecisions, ZoomTextsAndAboutVersion) {
    EXPECT_EQ(zoomStartTitle(ZoomStartMode::manual), "Manual – I start recordings myself");
    EXPECT_EQ(zoomStartTitle(ZoomStartMode::ask), "Ask me when a Zoom meeting starts");
    EXPECT_EQ(zoomStartTitle(ZoomStartMode::automatic), "Record automatically");
    EXPECT_TRUE(zoomFooter.starts_with("Murmelode never joins your meeting."));
    EXPECT_EQ(aboutVersionText("1.4.2", "318"), "Version 1.4.2 (318) · Beta");
    EXPECT_EQ(aboutVersionText("0.0.0", "0"), "Version 0.0.0 (0) · Beta");
}

// A login item that can be told to refuse. It throws before it assigns, so after a refusal
// isEnabled() still reports the old state, which is what the caller has to show.
class RefusingLoginItem final : public LoginItem {
public:
    bool enabled = false;
    bool refuse = false;
    bool isEnabled() override { return enabled; }
    void setEnabled(bool value) override {
        if (refuse) throw std::runtime_error("the desktop said no");
        enabled = value;
    }
};

TEST(GeneralDecisions, ARefusedLoginItemChangeShowsTheRealState) {
    auto item = std::make_shared<RefusingLoginItem>();
    auto permissions =
        std::make_shared<Permissions>(Permissions::Collaborators{nullptr, item, std::make_shared<ManualExecutor>()});
    // The result is the state after the attempt, not whether the attempt worked. Below, asking for
    // false is refused and returns true, because the item is still on.
    EXPECT_TRUE(setLaunchAtLogin(*permissions, true));
    EXPECT_TRUE(item->enabled);
    item->refuse = true;
    EXPECT_TRUE(setLaunchAtLogin(*permissions, false)) << "still on";
    EXPECT_TRUE(permissions->launchAtLogin());
}

TEST_F(ControllerTest, ChoosingAFolderStoresItAndReloadsTheLibrary) {
    makeController();
    GeneralPaneModel model(controller);
    EXPECT_EQ(model.displayedFolder(), displayedSaveFolder(settings->saveFolderPath(), dir / "home"));

    const fs::path other = dir / "home" / "Elsewhere";
    const fs::path saved = library;
    // writeReadyRecord() writes into library, so library points at the other folder just long
    // enough to plant a recording there. The settings still hold the first folder.
    library = other;
    writeReadyRecord("Old");
    library = saved;
    EXPECT_FALSE(model.applyChosenFolder(std::nullopt)) << "cancelled";
    // The planted recording must stay unseen until its folder is chosen.
    EXPECT_TRUE(store->recordings().empty());

    ASSERT_TRUE(model.applyChosenFolder(other));
    EXPECT_EQ(settings->saveFolderPath(), other.string());
    EXPECT_EQ(model.displayedFolder(), "~/Elsewhere");
    ASSERT_EQ(store->recordings().size(), 1u);

    // The same folder again still reloads, without a change notification.
    int changes = 0;
    // Storing an equal path notifies no observer. The count stays 0 while the store grows from one
    // recording to two, so the reload cannot depend on a change of the setting.
    auto watch = settings->saveFolderPath.observe([&] { ++changes; });
    library = other;
    writeReadyRecord("New");
    library = saved;
    ASSERT_TRUE(model.applyChosenFolder(other));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store->recordings().size(), 2u);
}

TEST_F(ControllerTest, TheFolderCannotChangeWhileARecordingRuns) {
    makeController();
    GeneralPaneModel model(controller);
    const std::string before = settings->saveFolderPath();
    startRecording();
    ASSERT_EQ(controller->phase(), Phase::recording);
    EXPECT_FALSE(model.changeFolder().enabled);
    // The model refuses by itself, so the rule holds even if a folder arrives without the button,
    // for example from a dialog opened before the recording began.
    EXPECT_FALSE(model.applyChosenFolder(dir / "home" / "Elsewhere"));
    EXPECT_EQ(settings->saveFolderPath(), before);

    controller->stopRecording();
    // Stopping is not enough: the work that follows a recording must finish too before the folder
    // may change.
    finishEverything();
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_TRUE(model.changeFolder().enabled);
    // The recording stayed where the library lists it.
    ASSERT_EQ(store->recordings().size(), 1u);
    EXPECT_EQ(store->recordings().front().state, ProcessingState::ready);
}

}  // namespace
