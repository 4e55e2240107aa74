/*
 * Checks how a prompt sound is chosen from the sound theme folders and which data folders are
 * searched. The fixture builds small theme trees in a temporary folder and hands them to
 * SoundTheme::find directly; the remaining tests go through the XDG variables, which belong to the
 * whole process.
 */
#include "App/PromptSound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace murmelode;
namespace fs = std::filesystem;

namespace {

class SoundThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/murmelode-sounds-XXXXXX";
        // mkdtemp replaces the X's in the array itself and returns a pointer to it, so the pattern
        // must be writable and the path is copied into `root`.
        root = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates a sound at the place a theme keeps it, so "user" and "bell.oga" give
    // user/sounds/freedesktop/stereo/bell.oga under the root.
    fs::path add(const std::string& folder, const std::string& file) {
        auto path = root / folder / "sounds" / "freedesktop" / "stereo" / file;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "sound";
        return path;
    }

    fs::path root;
};

TEST_F(SoundThemeTest, TheFirstNameFoundWinsThenTheFirstFolderThenTheFirstKind) {
    auto bell = add("system", "bell.oga");
    std::vector<fs::path> folders{root / "user", root / "system"};
    std::vector<std::string> names{"dialog-information", "bell"};
    // Only the second name in the second folder exists so far. Each file added below outranks the
    // previous result, except the last, which lies in the later folder.
    EXPECT_EQ(SoundTheme::find(names, folders), bell);

    auto userInfo = add("user", "dialog-information.wav");
    EXPECT_EQ(SoundTheme::find(names, folders), userInfo);
    auto userInfoOga = add("user", "dialog-information.oga");
    EXPECT_EQ(SoundTheme::find(names, folders), userInfoOga);
    auto systemInfo = add("system", "dialog-information.oga");
    EXPECT_EQ(SoundTheme::find(names, folders), userInfoOga) << "the user's own folder comes first";
    (void)systemInfo;
}

TEST_F(SoundThemeTest, NothingFoundGivesNoFile) {
    add("system", "unrelated.oga");
    // A folder in place of a sound file does not count.
    fs::create_directories(root / "system" / "sounds" / "freedesktop" / "stereo" / "bell.oga");
    EXPECT_TRUE(SoundTheme::find({"bell"}, {root / "system", root / "missing"}).empty());
    EXPECT_TRUE(SoundTheme::find({}, {root / "system"}).empty());
    EXPECT_TRUE(SoundTheme::find({"bell"}, {}).empty());
}

TEST_F(SoundThemeTest, DataFoldersFollowTheXdgVariables) {
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // Copied at once, since setenv may invalidate what getenv returned. Afterwards the pointers
    // only tell whether a variable was set.
    std::string savedHome = home ? home : "", savedDirs = dirs ? dirs : "";

    ::setenv("XDG_DATA_HOME", "/h/share", 1);
    ::setenv("XDG_DATA_DIRS", "/a:/b::/c", 1);
    // The empty entry between the two colons is dropped.
    EXPECT_EQ(SoundTheme::dataFolders(), (std::vector<fs::path>{"/h/share", "/a", "/b", "/c"}));
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(SoundTheme::dataFolders(), (std::vector<fs::path>{"/h/share", "/usr/local/share", "/usr/share"}));

    // A variable that was unset is removed again, as an empty one is not the same.
    if (home)
        ::setenv("XDG_DATA_HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (dirs)
        ::setenv("XDG_DATA_DIRS", savedDirs.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_DIRS");
}

TEST(PromptSoundTest, TheThemeSoundIsSilentWhenTheThemeHasNone) {
    ::setenv("XDG_DATA_HOME", "/nonexistent", 1);
    ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    // An object is expected even though no sound can be found; play() is called on it unchecked.
    auto sound = makeThemePromptSound();
    sound->play();  // nothing to play, nothing happens
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
}

}  // namespace
