/*
 * Runs the trash code on real files in temporary folders and checks the layout it leaves: the item
 * under files and a .trashinfo of the same name under info. The clock is injected, so the recorded
 * deletion date can be compared exactly. Most tests use a home trash inside the fixture's folder;
 * the last one needs a second file system at /dev/shm and cleans up there by hand.
 */
#include "Platform/Linux/FreedesktopTrash.h"
#include "Store/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace murmelode {
namespace {

using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;
namespace fs = std::filesystem;

// A fixed instant, passed in as the trash's clock.
const auto kDeletedAt = std::chrono::system_clock::from_time_t(1741079100);

// Formats the instant in local time, as the trash info stores it, so the expected text holds in
// whatever time zone the test runs.
std::string localStamp(std::chrono::system_clock::time_point t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&s, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// dir must stay above trash: members are initialised in order, and homeTrash reads dir.
class HomeTrashTest : public ::testing::Test {
protected:
    fs::path homeTrash() const { return dir / "data" / "Trash"; }
    TempFolder dir;
    FreedesktopTrash trash{homeTrash(), [] { return kDeletedAt; }};
};

TEST_F(HomeTrashTest, FolderMovesWithAValidTrashInfo) {
    auto library = dir / "Documents" / "Murmelode";
    auto folder = library / "2025-03-04 09-05 Zoom Meeting";
    writeFile(folder / "recording.json", "{}");
    writeFile(folder / "Source" / "microphone.m4a", "audio");

    trash.moveToTrash(folder);

    EXPECT_FALSE(fs::exists(folder));
    // The item goes, but the folder it was in stays.
    EXPECT_TRUE(fs::is_directory(library));
    auto trashed = homeTrash() / "files" / "2025-03-04 09-05 Zoom Meeting";
    EXPECT_EQ(readFile(trashed / "Source" / "microphone.m4a"), "audio");
    auto info = readFile(homeTrash() / "info" / "2025-03-04 09-05 Zoom Meeting.trashinfo");
    EXPECT_EQ(info, "[Trash Info]\nPath=" + FreedesktopTrash::escapePath(folder.string()) +
                        "\nDeletionDate=" + localStamp(kDeletedAt) + "\n");
    // A literal check beside the one above, which uses escapePath on both sides and would miss a
    // mistake in it.
    EXPECT_THAT(info, ::testing::HasSubstr("/Documents/Murmelode/2025-03-04%2009-05%20Zoom%20Meeting\n"));
    struct stat st {};
    ASSERT_EQ(::stat(homeTrash().c_str(), &st), 0);
    // Masks off the file type bits. 0700 keeps other users out of the trash.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Meeting is taken by the first item and Meeting.2 by the stray, so the second item becomes
// Meeting.3. The name that was passed over must not leave an info file behind.
TEST_F(HomeTrashTest, TheSameNameTwiceGetsASecondName) {
    writeFile(dir / "a" / "Meeting" / "one", "1");
    writeFile(dir / "b" / "Meeting" / "two", "2");
    // A stray entry without its info file is never replaced.
    writeFile(homeTrash() / "files" / "Meeting.2", "stray");
    trash.moveToTrash(dir / "a" / "Meeting");
    trash.moveToTrash(dir / "b" / "Meeting");
    EXPECT_EQ(readFile(homeTrash() / "files" / "Meeting" / "one"), "1");
    EXPECT_EQ(readFile(homeTrash() / "files" / "Meeting.2"), "stray");
    EXPECT_EQ(readFile(homeTrash() / "files" / "Meeting.3" / "two"), "2");
    EXPECT_FALSE(fs::exists(homeTrash() / "info" / "Meeting.2.trashinfo"));
    EXPECT_THAT(readFile(homeTrash() / "info" / "Meeting.3.trashinfo"),
                ::testing::HasSubstr("Path=" + FreedesktopTrash::escapePath((dir / "b" / "Meeting").string()) + "\n"));
}

TEST(TrashPathEscaping, KeepsOnlyUnreservedBytesAndSlashes) {
    // The two UTF-8 bytes of the u with diaeresis become %C3%BC, and the percent sign itself
    // becomes %25, so the text can be decoded without doubt.
    EXPECT_EQ(FreedesktopTrash::escapePath("/a b/100%/#1/\u00fc~_-."), "/a%20b/100%25/%231/%C3%BC~_-.");
    // A raw line break would end the Path line early and start a bogus one.
    EXPECT_EQ(FreedesktopTrash::escapePath("/x\n=y"), "/x%0A%3Dy");
}

// The link must be moved as a link. Following it would take the target's contents away.
TEST_F(HomeTrashTest, ALinkIsTrashedItselfAndItsTargetStays) {
    writeFile(dir / "target" / "keep", "k");
    fs::create_symlink(dir / "target", dir / "link");
    trash.moveToTrash(dir / "link");
    EXPECT_TRUE(fs::is_symlink(homeTrash() / "files" / "link"));
    EXPECT_EQ(readFile(dir / "target" / "keep"), "k");
}

TEST_F(HomeTrashTest, FailuresLeaveTheItemAndNoInfoBehind) {
    EXPECT_THROW(trash.moveToTrash(dir / "missing"), std::system_error);
    // Paths that can't sensibly be trashed are refused with invalid_argument; a failing file
    // operation gives system_error.
    EXPECT_THROW(trash.moveToTrash("/"), std::invalid_argument);
    writeFile(homeTrash() / "files" / "x", "in the trash");
    // Moving this folder would mean moving it into itself.
    EXPECT_THROW(trash.moveToTrash(dir / "data"), std::invalid_argument);  // holds the trash
    EXPECT_THROW(trash.moveToTrash(homeTrash() / "files" / "x"), std::invalid_argument);

    // A trash whose info folder cannot be made: the item stays where it was.
    TempFolder other;
    FreedesktopTrash broken(other / "Trash", [] { return kDeletedAt; });
    // A plain file in the place of the info folder makes creating that folder fail.
    writeFile(other / "Trash" / "info", "not a folder");
    writeFile(dir / "item" / "data", "d");
    EXPECT_THROW(broken.moveToTrash(dir / "item"), std::system_error);
    EXPECT_EQ(readFile(dir / "item" / "data"), "d");
}

TEST(TrashDefaults, HomeTrashFollowsXdgDataHome) {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(FreedesktopTrash::defaultHomeTrash(), fs::path("/srv/data/Trash"));
}

// An item on another file system goes to that volume's own trash, with a relative path.
TEST(VolumeTrash, UsesTheTopFolderOfTheItemsFileSystem) {
    const fs::path volume = "/dev/shm";
    struct stat shm {
    }, tmp{};
    // The device numbers must differ, because an item on the home trash's file system would go to
    // the home trash.
    if (::stat(volume.c_str(), &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::access(volume.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";

    TempFolder home;
    FreedesktopTrash trash(home / "Trash", [] { return kDeletedAt; });
    const std::string uid = std::to_string(::getuid());
    // The process id keeps parallel runs apart on the shared volume.
    const std::string name = "murmelode-trash-test-" + std::to_string(::getpid());
    const fs::path ownTrash = volume / (".Trash-" + uid);
    const fs::path sharedTrash = volume / ".Trash";
    // Noted before anything is trashed, so the clean-up can spare trash folders that were there
    // already.
    const bool hadOwnTrash = fs::exists(ownTrash), hadSharedTrash = fs::exists(sharedTrash);

    writeFile(volume / name / "file", "x");
    trash.moveToTrash(volume / name);
    EXPECT_FALSE(fs::exists(volume / name));
    // The home trash isn't even created when the volume's own is used.
    EXPECT_FALSE(fs::exists(home / "Trash"));
    auto info = readFile(ownTrash / "info" / (name + ".trashinfo"));
    // A shared .Trash that was already there may have taken the item, so the exact place is
    // checked only without one.
    if (!hadSharedTrash) {
        EXPECT_EQ(readFile(ownTrash / "files" / name / "file"), "x");
        EXPECT_THAT(info, ::testing::HasSubstr("\nPath=" + name + "\n"));
    }
    // Removes this test's entry by name, as the user's real trash may hold others.
    fs::remove_all(ownTrash / "files" / name);
    fs::remove(ownTrash / "info" / (name + ".trashinfo"));

    // chmod sets the mode because the one from create_directory is cut by the umask and has no
    // sticky bit.
    if (!hadSharedTrash) {
        // A sticky shared .Trash takes precedence, with a folder per user.
        fs::create_directory(sharedTrash);
        ::chmod(sharedTrash.c_str(), 01777);
        writeFile(volume / name / "file", "y");
        trash.moveToTrash(volume / name);
        EXPECT_EQ(readFile(sharedTrash / uid / "files" / name / "file"), "y");
        EXPECT_THAT(readFile(sharedTrash / uid / "info" / (name + ".trashinfo")),
                    ::testing::HasSubstr("\nPath=" + name + "\n"));
        // Removed whole, which is fine here because this branch created it.
        fs::remove_all(sharedTrash);
    }
    if (!hadOwnTrash) fs::remove_all(ownTrash);
}

}  // namespace
}  // namespace murmelode
