// The AT-SPI tree against a real accessibility bus and a Qt program named "zoom".
// The tests run their own session bus with its own accessibility bus, so nothing of
// it reaches the shared services.
#include "Async/ManualExecutor.h"
#include "Platform/Linux/AtspiAccessibilityTree.h"
#include "Recording/ZoomMuteObserver.h"
#include "Zoom/ChildProcess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

using namespace murmelode;
using murmelode::testing::ChildProcess;
using murmelode::testing::TempFolder;
using namespace std::chrono_literals;

namespace {

const std::string accessibleClient = ZOOM_ACCESSIBLE_CLIENT;
const std::filesystem::path dbusDaemon = "/usr/bin/dbus-daemon";
const std::filesystem::path busLauncher = "/usr/libexec/at-spi-bus-launcher";

bool setAccessibilityEnabled(const std::string& address, bool enabled) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return reply != nullptr;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// One session bus for the suite (libdbus reads the session bus address once per
// process), with an accessibility bus that a test may restart.
struct ZoomAtspiTree : ::testing::Test {
    static inline std::unique_ptr<TempFolder> busFolder;
    static inline std::unique_ptr<ChildProcess> bus;
    static inline std::unique_ptr<ChildProcess> launcher;
    static inline std::string address;

    TempFolder folder;
    std::unique_ptr<ChildProcess> client;
    std::shared_ptr<AtspiAccessibilityTree> tree = std::make_shared<AtspiAccessibilityTree>(500ms);

    static void SetUpTestSuite() {
        if (!murmelode::testing::hasEnv("DISPLAY") || !std::filesystem::exists(dbusDaemon) ||
            !std::filesystem::exists(busLauncher)) {
            return;
        }
        busFolder = std::make_unique<TempFolder>();
        bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            dbusDaemon.string(), "--session", "--nofork", "--nopidfile",
            "--address=unix:path=" + (busFolder->path() / "bus").string(), "--print-address=1"});
        address = bus->readLine().value_or("");
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        startLauncher();
    }
    static void TearDownTestSuite() {
        launcher.reset();
        if (bus) kill(bus->pid(), SIGTERM);
        bus.reset();
        busFolder.reset();
    }
    // Without a display the launcher leaves the X server's root window alone.
    static void startLauncher() {
        launcher =
            std::make_unique<ChildProcess>(std::vector<std::string>{busLauncher.string(), "--launch-immediately"},
                                           false, murmelode::testing::environmentWith({"DISPLAY"}));
    }

    void SetUp() override {
        MURMELODE_REQUIRE_SERVICE("DISPLAY");
        ASSERT_TRUE(std::filesystem::exists(dbusDaemon));
        ASSERT_TRUE(std::filesystem::exists(busLauncher));
        ASSERT_FALSE(address.empty());
        ASSERT_TRUE(eventually([&] { return setAccessibilityEnabled(address, true); }));
        ASSERT_TRUE(eventually([&] { return tree->isTrusted(); }));
    }

    void TearDown() override {
        if (client) client->stop();
    }

    void startZoom(std::vector<std::string> args) {
        auto zoom = folder.copyExecutable(accessibleClient, "zoom");
        args.insert(args.begin(), zoom);
        client = std::make_unique<ChildProcess>(
            args, true,
            murmelode::testing::environmentWith(
                {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1"}));
        ASSERT_TRUE(client->waitUntilReady());
    }

    std::optional<bool> read() {
        return ZoomMuteObserver::readMuteState(*tree, {{client->pid(), std::string("us.zoom.xos")}});
    }
    // The first answer once the program shows up in the tree.
    std::optional<bool> firstAnswer() {
        std::optional<bool> answer;
        eventually([&] { return (answer = read()).has_value(); });
        return answer;
    }
};

// The bus names a connection ":1.N" with N counting up: how many connections
// were made between two probes.
long nextConnectionNumber(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return -1;
    }
    const std::string name = g_dbus_connection_get_unique_name(bus);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return std::stol(name.substr(name.rfind('.') + 1));
}

// It is asked on every tick of a recording: one connection serves every check.
TEST_F(ZoomAtspiTree, TrustChecksReuseOneBusConnection) {
    const long before = nextConnectionNumber(address);
    ASSERT_GE(before, 0);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(tree->isTrusted());
    EXPECT_EQ(nextConnectionNumber(address) - before, 1);
}

TEST_F(ZoomAtspiTree, TheMenuItemTellsTheStateAndItsChangesAreSeen) {
    startZoom({"--menu-item", "Mute Audio"});
    EXPECT_EQ(firstAnswer(), false);

    client->writeLine("Unmute Audio");
    EXPECT_TRUE(eventually([&] { return read() == true; }));
    client->writeLine("mute audio");
    EXPECT_TRUE(eventually([&] { return read() == false; }));

    // The same through the reader that walks off the main thread.
    auto exec = std::make_shared<ManualExecutor>();
    auto applications = std::vector<RunningApplication>{{client->pid(), std::string("us.zoom.xos")}};
    auto observer = ZoomMuteObserver::create(
        tree, [applications] { return applications; }, exec);
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(observer->isMutedInZoom(), false);
    exec->runUntilIdle();
}

TEST_F(ZoomAtspiTree, TheMeetingWindowsDescriptionsAnswerWhenTheMenusDoNot) {
    startZoom({"--window-title", "Zoom Meeting", "--menu-item", "Leave Meeting", "--description", "Audio Muted"});
    EXPECT_EQ(firstAnswer(), true);
}

TEST_F(ZoomAtspiTree, AWindowWithAnotherTitleIsNotSearched) {
    startZoom({"--window-title", "Zoom", "--description", "Audio muted"});
    // Give the program time to appear, then expect no answer.
    ASSERT_TRUE(eventually([&] { return tree->application(client->pid()) != nullptr; }));
    EXPECT_EQ(read(), std::nullopt);
}

TEST_F(ZoomAtspiTree, NoAnswerOnceTheAccessibilityBusIsDisabledOrForAnotherProcess) {
    startZoom({"--menu-item", "Unmute Audio"});
    EXPECT_EQ(firstAnswer(), true);
    EXPECT_EQ(ZoomMuteObserver::readMuteState(*tree, {{static_cast<int>(getpid()), std::string("us.zoom.xos")}}),
              std::nullopt);
    ASSERT_TRUE(setAccessibilityEnabled(address, false));
    EXPECT_FALSE(tree->isTrusted());
    EXPECT_EQ(read(), std::nullopt);
}

// A replaced accessibility bus is not followed (the library cannot start over), but
// the reads fail fast and give no answer rather than a wrong one.
TEST_F(ZoomAtspiTree, AReplacedAccessibilityBusGivesNoAnswerAndNoWait) {
    startZoom({"--menu-item", "Mute Audio"});
    EXPECT_EQ(firstAnswer(), false);
    client->stop();

    launcher->stop();
    startLauncher();
    ASSERT_TRUE(eventually([&] { return setAccessibilityEnabled(address, true); }));
    startZoom({"--menu-item", "Unmute Audio"});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
