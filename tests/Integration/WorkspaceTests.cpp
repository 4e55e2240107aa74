/*
 * Checks three things: how settings links turn into commands for a Linux desktop, how
 * LinuxWorkspace starts those commands, and when a relaunched instance may start. The link tests
 * call DesktopSettingsLinks directly and compare argument lists. The openURL tests go one step
 * further: they put shell scripts on PATH that append their own name and arguments to a file,
 * which the test then reads back. The relaunch test runs a separate helper program and compares
 * what the old and the new instance left in two files.
 */
#include "Control/Permissions.h"
#include "Platform/Linux/DesktopSettingsLinks.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Store/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

// No standard header has to declare environ, so it is declared here, outside the namespace, where
// it names the C library's own variable.
extern char** environ;

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using Desktop = DesktopSettingsLinks::Desktop;
using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result is dereferenced at once, so privacyPaneLink must yield a link for the anchor; the
// cases below count on that for an empty and an unknown anchor too.
std::string pane(std::string_view anchor) { return *Permissions::privacyPaneLink(anchor); }

// Polls until the file exists and has content. An empty file does not count, because a shell
// creates the target of a redirection before anything is written to it. The steady clock keeps the
// deadline right when the system time is changed meanwhile.
bool waitForFile(const fs::path& path, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path) && !readFile(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(DesktopSettingsLinksTest, CurrentDesktopTakesTheFirstKnownName) {
    // The value is a colon-separated list in which unknown names are passed over: "Budgie:GNOME"
    // gives gnome, while "KDE:GNOME" stops at kde. A name has to match as a whole, so "GNOMEish"
    // is other, but "kde" shows that case does not matter.
    const std::vector<std::pair<std::string, Desktop>> cases{
        {"GNOME", Desktop::gnome},      {"ubuntu:GNOME", Desktop::gnome},
        {"KDE", Desktop::kde},          {"kde", Desktop::kde},
        {"XFCE", Desktop::other},       {"", Desktop::other},
        {"X-Cinnamon", Desktop::other}, {"KDE:GNOME", Desktop::kde},
        {"GNOMEish", Desktop::other},   {"Budgie:GNOME", Desktop::gnome},
        {":", Desktop::other},
    };
    for (const auto& [value, desktop] : cases)
        EXPECT_EQ(DesktopSettingsLinks::fromCurrentDesktop(value), desktop) << value;
}

TEST(DesktopSettingsLinksTest, LinksBecomeTheDesktopsOwnPages) {
    using Commands = std::vector<std::vector<std::string>>;
    const std::string notificationLink = *Permissions::notificationSettingsLink("com.murmelode.Murmelode");
    // The order is part of the expectation, since these are candidates to be tried one after the
    // other.
    const Commands kdeNotifications{{"systemsettings", "kcm_notifications"},
                                    {"systemsettings5", "kcm_notifications"},
                                    {"kcmshell6", "kcm_notifications"},
                                    {"kcmshell5", "kcm_notifications"}};
    struct Case {
        std::string link;
        Desktop desktop;
        Commands expected;
    };
    // An empty command list means that the desktop has no page for the link. The last case adds
    // one letter to a settings link, so matching by prefix alone would fail it.
    const std::vector<Case> cases{
        {pane("Privacy_Microphone"), Desktop::gnome, {{"gnome-control-center", "microphone"}}},
        {pane("Privacy_Accessibility"), Desktop::gnome, {{"gnome-control-center", "universal-access"}}},
        {pane(""), Desktop::gnome, {{"gnome-control-center", "privacy"}}},
        {pane("Privacy_ScreenCapture"), Desktop::gnome, {}},
        {pane("Privacy_SpeechRecognition"), Desktop::gnome, {}},
        {pane("Privacy_Unknown"), Desktop::gnome, {}},
        {notificationLink, Desktop::gnome, {{"gnome-control-center", "notifications"}}},
        {notificationLink, Desktop::kde, kdeNotifications},
        {pane("Privacy_Microphone"),
         Desktop::kde,
         {{"systemsettings", "kcm_pulseaudio"},
          {"systemsettings5", "kcm_pulseaudio"},
          {"kcmshell6", "kcm_pulseaudio"},
          {"kcmshell5", "kcm_pulseaudio"}}},
        {pane(""), Desktop::kde, {}},
        {pane("Privacy_Microphone"), Desktop::other, {}},
        {notificationLink, Desktop::other, {}},
        {"https://example.com/", Desktop::gnome, {}},
        {"x-apple.systempreferences:com.apple.preference.securityX", Desktop::gnome, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopSettingsLinks::commands(c.link, c.desktop), c.expected)
            << c.link << " on " << static_cast<int>(c.desktop);
}

// Fake settings programs on PATH that write down how they were called.
class OpenURLTest : public ::testing::Test {
protected:
    // The test's folder comes first in PATH, so a script in it wins over a real program of the
    // same name in /usr/bin.
    OpenURLTest() : path_("PATH", (dir / "bin").string() + ":/usr/bin:/bin") { fs::create_directories(dir / "bin"); }

    void installProgram(const std::string& name) {
        const fs::path program = dir / "bin" / name;
        // For "kcmshell5" the script echoes "kcmshell5 $*", where $* joins the arguments with
        // spaces. Appending with >> gives each launch its own line, so an unwanted second launch
        // shows up too.
        writeFile(program, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + (dir / "calls").string() + "\"\n");
        // Without the execute bit the script could not be started as a program.
        fs::permissions(program, fs::perms::owner_all);
    }
    // The program runs in its own process and may write after openURL has returned, hence the
    // wait. If nothing comes within 5 seconds, the comparison in the test reports it.
    std::string calls() {
        waitForFile(dir / "calls", std::chrono::seconds(5));
        return readFile(dir / "calls");
    }

    // dir must stay declared before path_: members are initialised in this order, and path_ is
    // built from dir.
    TempFolder dir;
    ScopedEnv path_;
};

TEST_F(OpenURLTest, GnomeOpensTheMatchingPanel) {
    installProgram("gnome-control-center");
    LinuxWorkspace workspace({{}, Desktop::gnome});
    workspace.openURL(pane("Privacy_Microphone"));
    EXPECT_EQ(calls(), "gnome-control-center microphone\n");
}

TEST_F(OpenURLTest, KdeUsesTheFirstSettingsProgramInstalled) {
    // The first candidate, systemsettings, is not installed here, so the second has to run.
    // kcmshell5 comes later in the list, and a line from it would mean that the search went on
    // after a success.
    installProgram("systemsettings5");
    installProgram("kcmshell5");
    LinuxWorkspace workspace({{}, Desktop::kde});
    workspace.openURL(*Permissions::notificationSettingsLink("com.murmelode.Murmelode"));
    EXPECT_EQ(calls(), "systemsettings5 kcm_notifications\n");
}

TEST_F(OpenURLTest, TheDesktopComesFromTheEnvironmentAndUnknownOnesOpenNothing) {
    installProgram("gnome-control-center");
    {
        // A LinuxWorkspace built without arguments takes its desktop from the environment, so each
        // variable is set before the object is made. The one call that opens something comes last,
        // which gives calls() a line to wait for.
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
        LinuxWorkspace().openURL(pane("Privacy_Microphone"));
    }
    {
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        LinuxWorkspace().openURL(pane("Privacy_SpeechRecognition"));
        LinuxWorkspace().openURL(pane("Privacy_Accessibility"));
    }
    EXPECT_EQ(calls(), "gnome-control-center universal-access\n");
}

TEST(RelaunchTest, TheNewInstanceStartsOnlyOnceTheOldOneHasExited) {
    TempFolder dir;
    const std::string folder = dir.path().string();
    // posix_spawn wants a null-terminated array of non-const pointers. They point into folder,
    // which therefore has to be a named string that lives past the spawn.
    std::vector<char*> argv{const_cast<char*>(MURMELODE_RELAUNCH_HELPER), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, MURMELODE_RELAUNCH_HELPER, nullptr, nullptr, argv.data(), environ), 0);

    const auto spawned = std::chrono::system_clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so a helper killed by a signal has
    // to be ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // A helper that ended at once would leave hardly any time in which a new instance could start
    // too early, and the order check below would prove little.
    EXPECT_GE(std::chrono::system_clock::now() - spawned, std::chrono::milliseconds(500));
    ASSERT_TRUE(waitForFile(dir / "new")) << "the new instance never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second one would show by now

    long long oldExit = 0, newStart = 0;
    std::string lockState;
    std::istringstream(readFile(dir / "old")) >> oldExit;
    // A new instance writes one line holding a number and the state of the lock, so counting line
    // ends also counts the instances started.
    const std::string lines = readFile(dir / "new");
    std::istringstream(lines) >> newStart >> lockState;
    EXPECT_GT(newStart, oldExit) << "the new instance ran while the old one was still there";
    EXPECT_EQ(lockState, "free") << "the watcher held the old instance's lock";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

}  // namespace
}  // namespace murmelode
