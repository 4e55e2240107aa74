/*
 * Checks the launch-at-login entry that XdgAutostart writes into the user's autostart folder. Each
 * test points XDG_CONFIG_HOME at a temporary folder, so the real session is left alone. Some tests
 * go through Permissions, as a switch in the program would, and others drive the item directly.
 * Written entries are judged by desktop-file-validate and then read back with GLib, so the
 * writer's quoting is checked by code other than its own.
 */
#include "Async/ManualExecutor.h"
#include "BuildInfo.h"
#include "Control/Permissions.h"
#include "Core/Log.h"
#include "Integration/ServiceGate.h"
#include "Platform/Linux/XdgAutostart.h"
#include "Store/TempFolder.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;

// Stays at status -1 with no output when the command could not be started, which the tests see as
// a failure.
struct Validation {
    int status = -1;
    std::string output;
};

// desktop-file-validate's verdict on a file: exit status and everything it printed.
Validation validate(const fs::path& file) {
    Validation v;
    // The path is quoted without escaping, so it must contain no single quote. Awkward program
    // paths are no problem here, since they stand inside the file and not in its name.
    const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return v;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) v.output += buffer;
    // Releasing the pointer first keeps its deleter from closing the pipe a second time, and
    // closing by hand is the only way to get the status. It is the raw wait status, so only zero
    // has a plain meaning.
    v.status = ::pclose(pipe.release());
    return v;
}

bool haveValidator() { return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0; }

// The program a session would start: Exec read back through the key file and
// split by the quoting rules.
std::vector<std::string> execArguments(const fs::path& file) {
    // Undoes the layers in order: the key file resolves its own escapes, the shell parser removes
    // quotes and splits, and percent signs come last. In the file text "a\\\\b" the four
    // backslashes become two and then one. An empty result means that some layer could not read
    // the entry, so it never equals an expected program.
    std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> keys(g_key_file_new(), &g_key_file_free);
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return {};
    std::unique_ptr<gchar, decltype(&g_free)> exec(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", nullptr),
                                                   &g_free);
    if (!exec) return {};
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) return {};
    std::vector<std::string> out;
    for (gint i = 0; i < argc; ++i) {
        // Works on a copy, as erasing shortens the text. The search goes on after the percent sign
        // that was kept, so %%%% becomes %% and not a single one.
        std::string argument = argv[i];
        // "%%" is a literal percent sign.
        for (std::size_t at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1))
            argument.erase(at, 1);
        out.push_back(argument);
    }
    g_strfreev(argv);
    return out;
}

class AutostartTest : public ::testing::Test {
protected:
    // The folder has to exist before the variable can name it, so dir must stay declared before
    // config_.
    AutostartTest() : config_("XDG_CONFIG_HOME", (dir / "config").string()) {}

    // Sets the program only. The location then comes from the environment, which is what the
    // fixture controls.
    XdgAutostart autostart(fs::path program) {
        XdgAutostart::Options options;
        options.program = std::move(program);
        return XdgAutostart(options);
    }
    // Built by hand and not taken from XdgAutostart, so that a wrong location shows up.
    fs::path entry() const { return dir / "config" / "autostart" / (std::string(MURMELODE_BUNDLE_ID) + ".desktop"); }

    TempFolder dir;
    ScopedEnv config_;
};

TEST_F(AutostartTest, LaunchAtLoginWritesAValidEntryAndRemovesIt) {
    MURMELODE_REQUIRE_SERVICE(haveValidator(), "desktop-file-validate");
    auto executor = std::make_shared<ManualExecutor>();
    auto item = std::make_shared<XdgAutostart>(autostart("/opt/My Apps/murmelode"));
    auto permissions = std::make_shared<Permissions>(Permissions::Collaborators{nullptr, item, executor});

    permissions->setLaunchAtLogin(true);
    ASSERT_TRUE(fs::is_regular_file(entry()));
    EXPECT_EQ(item->file(), entry());
    EXPECT_TRUE(permissions->launchAtLogin());
    const auto verdict = validate(entry());
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_EQ(verdict.output, "");
    // The line breaks on both sides pin the whole line as written; the next check covers what a
    // reader makes of it.
    EXPECT_THAT(readFile(entry()), ::testing::HasSubstr("\nExec=\"/opt/My Apps/murmelode\"\n"));
    EXPECT_THAT(execArguments(entry()), ::testing::ElementsAre("/opt/My Apps/murmelode"));
    std::set<std::string> names;
    // Lists the whole folder, since a leftover from writing would also lie in a place that a
    // session scans.
    for (const auto& e : fs::directory_iterator(entry().parent_path())) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{entry().filename().string()}) << "no temporary file is left";

    permissions->setLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(permissions->launchAtLogin());
    // With the file already gone, a second removal must not count as a failure.
    permissions->setLaunchAtLogin(false);
    EXPECT_FALSE(permissions->launchAtLogin()) << "turning it off twice is fine";
}

TEST_F(AutostartTest, EveryAwkwardProgramPathComesBackUnchanged) {
    MURMELODE_REQUIRE_SERVICE(haveValidator(), "desktop-file-validate");
    // Most of these hold a character that is special somewhere on the way: quotes, dollar,
    // backtick and backslash in a quoted argument, percent as the start of a field code, and
    // others in a shell. The UTF-8 path must pass through byte for byte.
    const std::vector<std::string> programs{
        "/usr/bin/murmelode",          "/opt/My Apps/murmelode",
        "/opt/quote\"d/murmelode",     "/opt/$HOME/murmelode",
        "/opt/back\\slash/murmelode",  "/opt/100%/murmelode",
        "/opt/tick`s/murmelode",       "/opt/semi;colon&amp/murmelode",
        "/opt/it's (mine)/murmelode",  "/opt/~tilde/*star?/#hash/murmelode",
        "/opt/Ünïcødé Äpps/murmelode", "/opt/a=b/murmelode",
    };
    // The entry is the same file in each pass, so a new program also has to replace the one before
    // it.
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        auto item = autostart(program);
        item.setEnabled(true);
        const auto verdict = validate(entry());
        EXPECT_EQ(verdict.status, 0) << verdict.output << readFile(entry());
        EXPECT_THAT(execArguments(entry()), ::testing::ElementsAre(program)) << readFile(entry());
        EXPECT_TRUE(item.isEnabled());
    }
    EXPECT_EQ(XdgAutostart::execArgument("/usr/bin/murmelode"), "/usr/bin/murmelode") << "plain paths stay unquoted";
}

TEST_F(AutostartTest, PathsAnEntryCannotHoldAreRefusedAndLogged) {
    std::vector<std::string> lines;
    // The sink holds a reference to the local list, so it must be taken out again before the test
    // ends.
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    auto executor = std::make_shared<ManualExecutor>();
    // A line break, a byte that cannot occur in UTF-8, and a path that depends on the working
    // directory.
    for (const std::string& program : {std::string("/opt/line\nbreak/murmelode"), std::string("/opt/bad\xff/m"),
                                       std::string("relative/murmelode")}) {
        auto item = std::make_shared<XdgAutostart>(autostart(program));
        auto permissions = std::make_shared<Permissions>(Permissions::Collaborators{nullptr, item, executor});
        permissions->setLaunchAtLogin(true);
        // A refusal must come before anything is written; a half-made entry would be started at
        // the next login.
        EXPECT_FALSE(fs::exists(entry()));
        EXPECT_FALSE(permissions->launchAtLogin());
    }
    Log::setSink(nullptr);
    // Exactly one line per refused program, so a failure is neither swallowed nor reported twice.
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("Murmelode: launch at login failed: ")) << line;
}

TEST_F(AutostartTest, OnlyAReadableVisibleEntryCountsAsEnabled) {
    auto item = autostart("/usr/bin/murmelode");
    EXPECT_FALSE(item.isEnabled());
    // Hidden=true means that the entry counts as deleted, even though the file is there. Text that
    // does not parse and a file without the main group must give false and not an exception.
    const std::vector<std::pair<std::string, bool>> cases{
        {"[Desktop Entry]\nType=Application\nName=M\nExec=/usr/bin/murmelode\n", true},
        {"[Desktop Entry]\nType=Application\nName=M\nExec=/usr/bin/murmelode\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nName=M\nExec=/usr/bin/murmelode\nHidden=false\n", true},
        {"not a desktop entry at all", false},
        {"[Other Group]\nName=M\n", false},
    };
    for (const auto& [text, enabled] : cases) {
        writeFile(entry(), text);
        EXPECT_EQ(item.isEnabled(), enabled) << text;
    }
    // The file has to go first, as a folder cannot be created over it.
    fs::remove(entry());
    fs::create_directories(entry());
    EXPECT_FALSE(item.isEnabled()) << "a folder is no entry";
}

TEST_F(AutostartTest, TheEntryGoesBelowTheConfigFolderNamedByTheEnvironment) {
    {
        // The base directory rules call for absolute paths, so a relative value is ignored and the
        // location falls back to .config below HOME.
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(autostart("/usr/bin/m").file(), dir / "home" / ".config" / "autostart" / entry().filename());
    }
    // A folder given in the options wins over the environment, where the fixture's value is still
    // set, and the given identifier becomes the file name.
    XdgAutostart::Options options;
    options.configHome = dir / "elsewhere";
    options.appId = "org.example.App";
    EXPECT_EQ(XdgAutostart(options).file(), dir / "elsewhere" / "autostart" / "org.example.App.desktop");
    EXPECT_TRUE(XdgAutostart::ownExecutable().is_absolute());
}

}  // namespace
}  // namespace murmelode
