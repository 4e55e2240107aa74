/*
 * Checks how scanned processes become ProcApplication records with a name, a path and a bundle
 * identifier. The first test scans a made-up proc tree, the second asks for identifiers by bare
 * name, and the third scans the real process list while renamed copies of sleep run as children.
 * byPid turns a scan result into a map, so that the expectations can look up a process by number.
 */
#include "BuildInfo.h"
#include "Platform/Linux/ProcApplications.h"
#include "Zoom/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

using namespace murmelode;
using murmelode::testing::ChildProcess;
using murmelode::testing::TempFolder;

namespace {

// Takes the list by value so that the records can be moved into the map; the pid is read for the
// key and stays valid in the moved record.
std::map<int, ProcApplication> byPid(std::vector<ProcApplication> apps) {
    std::map<int, ProcApplication> out;
    for (auto& a : apps) out[a.pid] = std::move(a);
    return out;
}

// A proc tree of symbolic links: the identifiers follow from the executables' paths.
TEST(ProcApplicationsMapping, IdentifiersFollowTheExecutablePaths) {
    TempFolder proc;
    struct Case {
        int pid;
        const char* exe;  // null: no executable (a kernel thread)
        std::optional<std::string> bundle;
    } cases[] = {
        {99, "/opt/zoom/zoom", "us.zoom.xos"},
        {100, "/opt/zoom/ZoomWebviewHost", "us.zoom.ZoomWebviewHost"},
        {101, "/opt/zoom/aomhost (deleted)", "us.zoom.aomhost"},
        {102, "/app/extra/zoom/zoom.real", "us.zoom.xos"},
        {103, "/app/extra/zoom/zopen", "us.zoom.zopen"},
        {104, "/usr/bin/zoom", "us.zoom.xos"},
        {105, "/usr/bin/python3", std::nullopt},  // a shared folder is not Zoom's install
        {106, "/home/u/other/aomhost", std::nullopt},
        {107, "/tmp/x/zoomer", std::nullopt},
        {108, "/tmp/x/Zoom", std::nullopt},
        {200, "/usr/lib/murmelode/murmelode", std::string(MURMELODE_BUNDLE_ID)},
        {201, "/opt/zoom/ZoomLauncher", "us.zoom.ZoomLauncher"},
        {1000, "/usr/sbin/cron", std::nullopt},
        {2, nullptr, std::nullopt},
    };
    // The links mostly point at files that need not exist, so the identifier has to come from the
    // text of the link. Each comm file says "name", which rules it out as the source of a match.
    for (const auto& c : cases) {
        auto dir = proc.path() / std::to_string(c.pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "comm") << "name\n";
        if (c.exe) std::filesystem::create_symlink(c.exe, dir / "exe");
    }
    // Neither "self" nor "0" is a process number, and both must be missing from the result.
    std::filesystem::create_directories(proc.path() / "self");
    std::filesystem::create_directories(proc.path() / "0");

    // 200 is also the pid of the murmelode case, the one expected to carry this program's own
    // identifier.
    auto apps = ProcApplications::scan(proc.path(), 200);
    std::vector<int> pids;
    for (const auto& a : apps) pids.push_back(a.pid);
    // Numeric order: 99 comes before 100 and 1000 is last, where sorting the folder names as text
    // would put 1000 before 101. Pid 2 is absent because it has no exe link.
    EXPECT_EQ(pids, (std::vector<int>{99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 200, 201, 1000}));
    auto map = byPid(apps);
    for (const auto& c : cases) {
        if (!c.exe) continue;
        SCOPED_TRACE(c.exe);
        // Indexing creates an empty record for a missing pid, which would satisfy a case without
        // an identifier; the pid list above rules that out.
        EXPECT_EQ(map[c.pid].bundleIdentifier, c.bundle);
    }
    // The link of 101 ends in " (deleted)", the mark Linux adds once the file is gone; name and
    // path come back without it.
    EXPECT_EQ(map[101].executableName, "aomhost");
    EXPECT_EQ(map[101].executablePath, "/opt/zoom/aomhost");
}

TEST(ProcApplicationsMapping, NamesAloneKnowOnlyTheClient) {
    EXPECT_EQ(ProcApplications::bundleIdentifierForName("zoom"), "us.zoom.xos");
    EXPECT_EQ(ProcApplications::bundleIdentifierForName("zoom.real"), "us.zoom.xos");
    // The same name under /opt/zoom has an identifier in the test above, so for aomhost the folder
    // decides.
    EXPECT_EQ(ProcApplications::bundleIdentifierForName("aomhost"), std::nullopt);
    EXPECT_EQ(ProcApplications::bundleIdentifierForName("Zoom"), std::nullopt);
    EXPECT_EQ(ProcApplications::bundleIdentifierForName(""), std::nullopt);
}

// Real processes: copies of sleep under the Zoom client's names.
TEST(ProcApplicationsScan, RealProcessesGetTheirIdentifiers) {
    TempFolder folder;
    const std::filesystem::path sleep = "/bin/sleep";
    ASSERT_TRUE(std::filesystem::exists(sleep));
    // The pairs differ in one respect: aomhost counts beside zoom in opt/zoom but not in other,
    // and helper does not count even beside zoom in bin.
    struct Case {
        const char* relative;
        std::optional<std::string> bundle;
    } cases[] = {
        {"opt/zoom/zoom", "us.zoom.xos"},      {"opt/zoom/aomhost", "us.zoom.aomhost"},
        {"opt/zoom/zoom.real", "us.zoom.xos"}, {"other/aomhost", std::nullopt},
        {"other/zoomer", std::nullopt},        {"bin/zoom", "us.zoom.xos"},
        {"bin/helper", std::nullopt},
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    // Children are added in the order of the cases, so index i is the same program in both; the
    // removed one comes last and is found with back().
    for (const auto& c : cases) {
        auto path = folder.copyExecutable(sleep, c.relative);
        children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{path, "30"}, false));
    }
    // An executable removed while it runs still names its process.
    auto gone = folder.copyExecutable(sleep, "gone/zoom");
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{gone, "30"}, false));
    std::filesystem::remove(gone);

    auto apps = ProcApplications::scan();
    auto map = byPid(apps);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].relative);
        auto it = map.find(children[i]->pid());
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second.bundleIdentifier, cases[i].bundle);
        // The kernel reports a resolved path, so the expected one is resolved too in case the
        // temporary folder lies behind a symbolic link.
        EXPECT_EQ(it->second.executablePath, std::filesystem::canonical(folder.path() / cases[i].relative));
    }
    auto goneIt = map.find(children.back()->pid());
    ASSERT_NE(goneIt, map.end());
    EXPECT_EQ(goneIt->second.executableName, "zoom");
    EXPECT_EQ(goneIt->second.bundleIdentifier, "us.zoom.xos");

    auto self = map.find(static_cast<int>(getpid()));
    ASSERT_NE(self, map.end());
    EXPECT_EQ(self->second.bundleIdentifier, MURMELODE_BUNDLE_ID);
    // Ties this test to the file name of its own executable.
    EXPECT_EQ(self->second.executableName, "zoom_proc_tests");

    // Strictly rising pids also show that no process is listed twice.
    for (std::size_t i = 1; i < apps.size(); ++i) EXPECT_LT(apps[i - 1].pid, apps[i].pid);
    for (const auto& a : apps) EXPECT_FALSE(a.executableName.empty());
}

}  // namespace
