/*
 * Checks how the Drive settings pane finds synced Drive folders, which one it uses and when it
 * offers to copy everything. The detection tests lay out folders under a temporary home, and
 * DrivePaneModel looks at them on shown() and checkAgain(), not in between. The stored
 * driveRootPath steers the result: empty means the first detected folder, anything else is used as
 * it stands. The last test counts the calls a fake Drive receives when copying is asked for twice.
 */
#include "Views/Settings/DriveDecisions.h"
#include "Views/Settings/DrivePaneModel.h"
#include "ViewsSettings/Harness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::settings;
using namespace murmelode::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// SetUp only computes paths below the harness's dir, which must be set by then. It creates no
// folder, so each test decides what a scan can find.
class DrivePaneTest : public ControllerTest {
protected:
    void SetUp() override {
        home = dir / "home";
        cloud = home / "Library" / "CloudStorage";
    }
    // An account folder, with a My Drive folder under the given name (none: without one).
    fs::path addAccount(const std::string& account, std::optional<std::string> myDrive = "My Drive") {
        // The returned path is the one a scan should report: the inner folder if there is one,
        // else the account folder itself.
        fs::path folder = cloud / account;
        fs::create_directories(myDrive ? folder / *myDrive : folder);
        return myDrive ? folder / *myDrive : folder;
    }
    fs::path home, cloud;
};

TEST_F(DrivePaneTest, NoDriveFolder) {
    makeController();
    // An empty path leaves the choice to detection. The copy test at the end does not clear it,
    // and there the harness's own folder counts as found.
    settings->driveRootPath.set("");
    // Another service's folder in the same place must not be taken for a Drive folder.
    fs::create_directories(cloud / "Dropbox");
    DrivePaneModel model(controller);
    model.shown();
    EXPECT_THAT(model.detected(), IsEmpty());
    EXPECT_EQ(model.status(), DriveStatus{});
    EXPECT_FALSE(model.copyAllEnabled());
    EXPECT_FALSE(accountPickerShown(model.detected()));
    EXPECT_EQ(model.customFolder(), "Using the detected Drive folder");
    EXPECT_FALSE(resetShown(settings->driveRootPath()));
    EXPECT_EQ(model.pickerStart(), std::nullopt);

    // A chosen folder counts as found, whether or not it exists.
    model.applyChosenFolder(dir / "Nowhere");
    // This folder lies beside home, not inside it, so the status shows the full path and no tilde.
    EXPECT_EQ(model.status(), (DriveStatus{true, (dir / "Nowhere").string()}));
    EXPECT_TRUE(model.copyAllEnabled());
    EXPECT_EQ(model.customFolder(), "Custom: " + (dir / "Nowhere").string());
    // reset() returns to detection, which still has no folder to offer, so copying is off again.
    model.reset();
    EXPECT_FALSE(model.copyAllEnabled());
}

TEST_F(DrivePaneTest, OneDriveFolder) {
    makeController();
    settings->driveRootPath.set("");
    auto myDrive = addAccount("GoogleDrive-ada@example.com");
    DrivePaneModel model(controller);
    EXPECT_FALSE(model.resolvedRoot().has_value()) << "nothing is scanned before the pane is shown";
    model.shown();
    EXPECT_THAT(model.detected(), ElementsAre(myDrive));
    EXPECT_EQ(model.status(), (DriveStatus{true, "~/Library/CloudStorage/GoogleDrive-ada@example.com/My Drive"}));
    EXPECT_FALSE(accountPickerShown(model.detected()));
    EXPECT_TRUE(model.copyAllEnabled());
    EXPECT_EQ(model.pickerStart(), myDrive);
}

TEST_F(DrivePaneTest, TwoDriveFoldersOfferTheAccountPicker) {
    makeController();
    settings->driveRootPath.set("");
    // The inner folder has a name other than "My Drive" here, and is still found.
    auto ada = addAccount("GoogleDrive-ada@example.com", "Mi unidad");
    auto bob = addAccount("GoogleDrive-bob@example.com", std::nullopt);  // no My Drive folder
    DrivePaneModel model(controller);
    model.shown();
    // The order of directory entries is unspecified, so the test accepts either order and takes
    // its later expectations from detected() itself.
    ASSERT_THAT(model.detected(), UnorderedElementsAre(ada, bob));
    EXPECT_TRUE(accountPickerShown(model.detected()));
    auto rows = model.accounts();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (PickerRow<std::string>{"First account found", ""}));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& folder = model.detected()[i];
        EXPECT_EQ(rows[i + 1].value, folder.string());
        EXPECT_EQ(rows[i + 1].label, folder == ada ? "GoogleDrive-ada@example.com" : "CloudStorage");
    }
    EXPECT_EQ(selectedRow(rows, settings->driveRootPath()), 0u);
    EXPECT_EQ(model.resolvedRoot(), model.detected().front());

    // Choosing the second account stores its path; the status follows at once.
    const fs::path second = model.detected()[1];
    settings->driveRootPath.set(second.string());
    EXPECT_EQ(model.resolvedRoot(), second);
    // Row 2 is detected()[1], moved down by one by the "First account found" row.
    EXPECT_EQ(selectedRow(model.accounts(), settings->driveRootPath()), 2u);
    EXPECT_EQ(model.customFolder(), "Custom: " + abbreviatingWithTilde(second, home));
    EXPECT_TRUE(resetShown(settings->driveRootPath()));

    // A path that is none of them selects no row.
    settings->driveRootPath.set((dir / "Elsewhere").string());
    EXPECT_EQ(selectedRow(model.accounts(), settings->driveRootPath()), std::nullopt);
    model.reset();
    EXPECT_EQ(model.resolvedRoot(), model.detected().front());
}

TEST_F(DrivePaneTest, CheckAgainFindsAFolderAddedMeanwhile) {
    makeController();
    settings->driveRootPath.set("");
    DrivePaneModel model(controller);
    model.shown();
    EXPECT_FALSE(model.copyAllEnabled());
    auto myDrive = addAccount("GoogleDrive-ada@example.com");
    EXPECT_FALSE(model.copyAllEnabled()) << "no scan between the pane's own moments";
    model.checkAgain();
    EXPECT_THAT(model.detected(), ElementsAre(myDrive));
    EXPECT_TRUE(model.copyAllEnabled());
}

TEST_F(DrivePaneTest, CopyAllPressedTwiceRunsOnePass) {
    // The fake is put in place, and told to hold its calls, before the controller is made. Holding
    // keeps the first pass unfinished while the button is pressed again.
    drive = fakeDrive;
    fakeDrive->hold = true;
    writeReadyRecord("First", std::chrono::system_clock::from_time_t(startTime));
    writeReadyRecord("Second", std::chrono::system_clock::from_time_t(startTime - 60));
    makeController();
    DrivePaneModel model(controller);
    model.shown();
    ASSERT_TRUE(model.copyAllEnabled());  // the harness's Drive folder
    model.copyAll();
    run();
    model.copyAll();
    run();
    // The release is done twice, so that work which starts only after the first one can finish
    // too.
    fakeDrive->openAll();
    run();
    fakeDrive->openAll();
    run();
    // Two recordings make two calls; a second pass over both would have raised the count.
    EXPECT_EQ(fakeDrive->calls.size(), 2u);
}

}  // namespace
