/*
 * Checks what LinuxPermissionProbes answers for microphone, speech model, screen, accessibility
 * and notifications. The ProbeLogicTest cases steer it with source lists, temporary files,
 * environment variables and addresses where nobody listens. BusProbeTest points it at a private
 * bus, where FakeBusServices supplies the names and the accessibility flag, so the desktop's own
 * session has no say. The last test puts Permissions on top of the same probes and runs its work
 * by hand through a ManualExecutor.
 */
#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Control/Permissions.h"
#include "Integration/PrivateBus.h"
#include "Integration/ServiceGate.h"
#include "Platform/Linux/LinuxPermissionProbes.h"
#include "Store/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace murmelode {
namespace {

namespace fs = std::filesystem;
using Source = LinuxPermissionProbes::SourceEntry;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;

// One source that is not a monitor is enough: a speaker monitor beside virtmic gives true, while
// two monitors give false.
TEST(ProbeLogicTest, OnlyASourceThatIsNoMonitorCountsAsAMicrophone) {
    const std::vector<std::pair<std::vector<Source>, bool>> cases{
        {{}, false},
        {{{"spk.monitor", true}}, false},
        {{{"spk.monitor", true}, {"mic.monitor", true}}, false},
        {{{"spk.monitor", true}, {"virtmic", false}}, true},
        {{{"alsa_input.usb", false}}, true},
    };
    for (const auto& [sources, expected] : cases)
        EXPECT_EQ(LinuxPermissionProbes::hasCaptureSource(sources), expected) << sources.size();
}

TEST(ProbeLogicTest, SpeechNeedsEveryFileOfTheEnglishModel) {
    TempFolder dir;
    LinuxPermissionProbes::Options options;
    options.speechModelRoot = dir.path();
    LinuxPermissionProbes probes(options);
    const std::vector<fs::path> files{"en-us/en-us/mdef", "en-us/en-us.lm.bin", "en-us/cmudict-en-us.dict"};
    for (const auto& missing : files) {
        // Each round starts from an empty model folder. Otherwise the file left out now would
        // still be there from the round before, as the language model is in round two after round
        // one wrote it.
        fs::remove_all(dir / "en-us");
        for (const auto& f : files)
            if (f != missing) writeFile(dir.path() / f, "x");
        EXPECT_FALSE(probes.speechModelInstalled()) << "without " << missing;
    }
    for (const auto& f : files) writeFile(dir.path() / f, "x");
    EXPECT_TRUE(probes.speechModelInstalled());
}

TEST(ProbeLogicTest, TheInstalledModelIsFound) {
    // This one file stands for the whole package when deciding whether to run; the probe then
    // looks for the model with its default options.
    const bool installed = fs::exists("/usr/share/pocketsphinx/model/en-us/en-us/mdef");
    MURMELODE_REQUIRE_SERVICE(installed, "the PocketSphinx en-us model");
    EXPECT_TRUE(LinuxPermissionProbes().speechModelInstalled());
}

TEST(ProbeLogicTest, TheSessionBusComesFromTheEnvironmentOrTheRuntimeFolder) {
    TempFolder dir;
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/elsewhere");
        EXPECT_EQ(LinuxPermissionProbes::sessionBusAddress(), "unix:path=/run/elsewhere");
    }
    // From here on the address variable is absent, so only the runtime folder can give an answer.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(LinuxPermissionProbes::sessionBusAddress(), std::nullopt);
    }
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    EXPECT_EQ(LinuxPermissionProbes::sessionBusAddress(), std::nullopt) << "no socket there";
    writeFile(dir / "bus", "a file, not a socket");
    EXPECT_EQ(LinuxPermissionProbes::sessionBusAddress(), std::nullopt);
    // bind fails when the path already exists, so the plain file has to go first.
    fs::remove(dir / "bus");

    // The socket is bound but never listens, so the expected address depends on a socket file
    // being there and not on a connection succeeding.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string path = (dir / "bus").string();
    // The strict comparison leaves room for a terminating zero, which the zeroed structure
    // supplies because the copy below adds none.
    ASSERT_LT(path.size(), sizeof where.sun_path);
    std::copy(path.begin(), path.end(), where.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    EXPECT_EQ(LinuxPermissionProbes::sessionBusAddress(), "unix:path=" + path);
    ::close(fd);
}

TEST(ProbeLogicTest, WithoutAnXDisplayNothingCanBeRecorded) {
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_FALSE(LinuxPermissionProbes().screenCaptureAvailable()) << "a Wayland-only session";
    LinuxPermissionProbes::Options options;
    options.display = ":4711";
    EXPECT_FALSE(LinuxPermissionProbes(options).screenCaptureAvailable()) << "a display nobody serves";
}

TEST(ProbeLogicTest, NoBusMeansNoAccessibilityAndNoNotifications) {
    TempFolder dir;
    LinuxPermissionProbes::Options options;
    // The folder is new and empty, so connecting to either path fails.
    options.busAddress = "unix:path=" + (dir / "nobody").string();
    options.pulseServer = "unix:" + (dir / "nobody").string();
    LinuxPermissionProbes probes(options);
    EXPECT_FALSE(probes.accessibilityEnabled());
    EXPECT_FALSE(probes.notificationServerAvailable());
    // Nothing is asserted about this call; it only has to return normally without a bus.
    probes.enableAccessibility();
    EXPECT_FALSE(probes.microphoneAvailable()) << "no sound server there";
}

// ---- a bus of the test's own ----

class BusProbeTest : public ::testing::Test {
protected:
    // A skip or a fatal failure in here keeps the test body from running, so the tests can use all
    // three members without checking them.
    void SetUp() override {
        MURMELODE_REQUIRE_SERVICE(test::PrivateBus::daemonInstalled(), "dbus-daemon");
        bus = std::make_unique<test::PrivateBus>();
        ASSERT_FALSE(bus->address().empty()) << "the private bus did not start";
        services = std::make_unique<test::FakeBusServices>(bus->address());
        LinuxPermissionProbes::Options options;
        options.busAddress = bus->address();
        options.timeout = std::chrono::milliseconds(3000);
        probes = std::make_shared<LinuxPermissionProbes>(options);
    }

    // Members are destroyed in reverse order, so the services leave the bus before the daemon is
    // stopped. Keep bus first.
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::FakeBusServices> services;
    std::shared_ptr<LinuxPermissionProbes> probes;
};

TEST_F(BusProbeTest, NothingOnTheBus) {
    EXPECT_FALSE(probes->accessibilityEnabled());
    EXPECT_FALSE(probes->notificationServerAvailable());
}

TEST_F(BusProbeTest, ANotificationServerOwningItsNameOrStartableCounts) {
    ASSERT_TRUE(services->ownName("org.freedesktop.NotificationsX"));
    EXPECT_FALSE(probes->notificationServerAvailable()) << "another name";
    // The program named here could never take the name, so the probe has to count a name that is
    // merely startable.
    writeFile(bus->serviceFolder() / "org.freedesktop.Notifications.service",
              "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    bus->reloadConfig();
    EXPECT_TRUE(probes->notificationServerAvailable()) << "activatable";
    fs::remove(bus->serviceFolder() / "org.freedesktop.Notifications.service");
    bus->reloadConfig();
    // Turning false again shows that the service file alone made the answer true.
    EXPECT_FALSE(probes->notificationServerAvailable());
    ASSERT_TRUE(services->ownName("org.freedesktop.Notifications"));
    EXPECT_TRUE(probes->notificationServerAvailable()) << "running";
}

TEST_F(BusProbeTest, AccessibilityIsTheBusFlagAndRequestingItTurnsItOn) {
    ASSERT_TRUE(services->serveAccessibilityBus(false));
    EXPECT_FALSE(probes->accessibilityEnabled());
    probes->enableAccessibility();
    // The flag is read once directly and once over the bus, right after the request, so the
    // request must have finished when it returns.
    EXPECT_TRUE(services->accessibilityEnabled());
    EXPECT_TRUE(probes->accessibilityEnabled());
}

TEST_F(BusProbeTest, PermissionsReadTheBusThroughTheRealProbes) {
    ASSERT_TRUE(services->serveAccessibilityBus(false));
    ASSERT_TRUE(services->ownName("org.freedesktop.Notifications"));
    auto executor = std::make_shared<ManualExecutor>();
    auto permissions = std::make_shared<Permissions>(Permissions::Collaborators{probes, nullptr, executor});
    permissions->refresh();
    // The statuses are read only after the executor has run the queued work. The flag is off and
    // the notification name is owned, hence denied and granted.
    ASSERT_TRUE(executor->runUntilIdle(20));
    EXPECT_EQ(permissions->accessibility(), Permissions::Status::denied);
    EXPECT_EQ(permissions->notifications(), Permissions::Status::granted);

    permissions->requestAccessibility();
    ASSERT_TRUE(executor->runUntilIdle(20));
    // The test makes no second refresh, so the request itself has to bring the status up to date.
    EXPECT_EQ(permissions->accessibility(), Permissions::Status::granted);
}

}  // namespace
}  // namespace murmelode
