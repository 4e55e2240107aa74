#include "App/FakeNotificationServer.h"
#include "App/PrivateBus.h"
#include "App/ProgramHarness.h"
#include "support/QtTestApp.h"
#include "Road/AtspiDriver.h"
#include "Road/RoadSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace murmelode::test;
namespace fs = std::filesystem;

namespace {

// Under the sanitizers the program takes a few seconds to start.
constexpr double startTimeout = 90;
constexpr double stepTimeout = 30;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The one recording folder in the library, once it has a recording.json.
std::optional<fs::path> recordingFolder(const fs::path& library) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library, ec)) {
        if (fs::is_regular_file(entry.path() / "recording.json", ec)) return entry.path();
    }
    return std::nullopt;
}

// recording.json as it is on disk now; null while it cannot be read.
nlohmann::json recordJson(const fs::path& folder) {
    std::ifstream in(folder / "recording.json");
    return nlohmann::json::parse(in, nullptr, false);
}

std::string stateOf(const fs::path& folder) {
    auto json = recordJson(folder);
    return json.is_object() && json.contains("state") && json["state"].is_string() ? json["state"].get<std::string>()
                                                                                   : "";
}

// The program under Xvfb with a session bus, an accessibility bus and a
// notification server of the test's own.
class RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto& problem = roadNetworkProblem()) GTEST_SKIP() << "No loopback-only network: " << *problem;
        std::string missing;
        if (!isSet("DISPLAY")) missing += " X server";
        if (!isSet("MURMELODE_TEST_PULSE")) missing += " sound server";
        if (!missing.empty()) {
            if (servicesExpected()) FAIL() << "Test services not running:" << missing;
            GTEST_SKIP() << "Test services not running:" << missing;
        }
        auto& desktop = RoadDesktop::get();
        ASSERT_TRUE(desktop.problem.empty()) << desktop.problem;
        bus = &desktop.bus;
        accessibility = desktop.accessibility.get();
        driver = desktop.driver.get();
        notifications = std::make_unique<FakeNotificationServer>(bus->address(), QStringList{"body"});
        ASSERT_TRUE(notifications->isRegistered());
        output = testOutputFolder();
    }

    void TearDown() override {
        // The program goes before the buses it talks to.
        program.reset();
        notifications.reset();
    }

    void launch(const ProgramHome& home) {
        auto env = home.environment();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address().toStdString();
        // Qt finds the accessibility bus through the session bus (org.a11y.Bus); given
        // AT_SPI_BUS_ADDRESS instead, it connects but never registers with the registry.
        env.erase("AT_SPI_BUS_ADDRESS");
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        program = std::make_unique<ProgramProcess>(MURMELODE_PROGRAM, env, output / "program.log");
    }

    bool notified(const std::string& summary) const {
        for (const auto& n : notifications->notifications()) {
            if (n.summary.toStdString() == summary) return true;
        }
        return false;
    }

    // Something to hear in the microphone: a voice, over and over.
    std::unique_ptr<ProgramProcess> speakIntoTheMicrophone(const ProgramHome& home) {
        auto speech = home.root() / "speech.wav";
        ProgramProcess say("espeak-ng", home.environment(), output / "espeak.log",
                           {"-v", "en-us", "-s", "150", "-w", speech.string(),
                            "hello there, this is a short test of the meeting recorder"});
        if (say.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("espeak-ng failed: " + say.log());
        auto repeated = home.root() / "speech-repeated.wav";
        ProgramProcess sox("sox", home.environment(), output / "sox.log",
                           {"-R", speech.string(), repeated.string(), "repeat", "20"});
        if (sox.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("sox failed: " + sox.log());
        return std::make_unique<ProgramProcess>(
            "paplay", home.environment(), output / "paplay.log",
            std::vector<std::string>{"--device=mic", "--latency-msec=20", repeated.string()});
    }

    PrivateBus* bus = nullptr;
    AccessibilityBus* accessibility = nullptr;
    AtspiDriver* driver = nullptr;
    std::unique_ptr<FakeNotificationServer> notifications;
    std::unique_ptr<ProgramProcess> program;
    fs::path output;
};

TEST_F(RoadTest, WithoutATrayAnInPersonMeetingIsRecordedAndSavedThroughTheWindowsButtons) {
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}});
    launch(home);
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    // No tray host: the menu's window is the program's presence.
    Node window = driver->waitFor(app, ATSPI_ROLE_INVALID, "Murmelode", startTimeout);
    Node record = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    // While idle the window offers the record options and no recording card.
    EXPECT_FALSE(driver->find(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save")) << "nothing to stop yet";
    screenshotWindow("Murmelode", output / "01-idle.png");

    auto voice = speakIntoTheMicrophone(home);
    driver->press(record, stepTimeout);

    fs::path folder;
    waitFor(
        [&] {
            auto found = recordingFolder(home.library());
            if (found && stateOf(*found) == "recording") folder = *found;
            return !folder.empty();
        },
        stepTimeout, "recording.json in state recording under " + home.library().string(),
        [&] { return program->log(); });
    EXPECT_EQ(recordJson(folder).value("source", ""), "inPerson");
    Node stop = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save", stepTimeout);
    waitFor([&] { return stop.enabled(); }, stepTimeout, stop.describe() + " to be enabled");
    EXPECT_FALSE(driver->find(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting")) << "one recording at a time";
    auto track = folder / "Source" / "microphone.m4a";
    waitFor(
        [&] {
            std::error_code ec;
            return fs::file_size(track, ec) > 0 && !ec;
        },
        stepTimeout, "the microphone track " + track.string());
    // A few seconds of the voice.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    screenshotWindow("Murmelode", output / "02-recording.png");

    driver->press(stop, stepTimeout);
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    waitFor([&] { return stateOf(folder) == "ready" && fs::exists(finalFile); }, 120,
            "the saved recording " + finalFile.string() + " with recording.json in state ready",
            [&] { return "recording.json: " + recordJson(folder).dump() + "\n" + program->log(); });
    EXPECT_GT(fs::file_size(finalFile), 1000u);
    EXPECT_GT(recordJson(folder).value("duration", 0.0), 2.0);
    waitFor([&] { return notified("Recording saved"); }, stepTimeout, "the notification “Recording saved”");
    // Back to idle: another recording may start.
    waitFor(
        [&] {
            auto again = driver->find(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting");
            return again && again->enabled() && !driver->find(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save");
        },
        stepTimeout, "“Record In-Person Meeting” offered again and the recording card gone");
    screenshotWindow("Murmelode", output / "03-saved.png");
    voice.reset();

    // A step that cannot happen fails naming what it waited for and what was there.
    try {
        driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Record Everything", 1);
        ADD_FAILURE() << "found a button that does not exist";
    } catch (const RoadFailure& failure) {
        std::string message = failure.what();
        EXPECT_NE(message.find("a push button named “Record Everything”"), std::string::npos) << message;
        EXPECT_NE(message.find("push button “Stop & Save”"), std::string::npos) << message;
    }

    try {
        driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Quit", stepTimeout);
    } catch (const RoadFailure& failure) {
        // An idle program may leave before it answers the press; its exit is checked below.
        if (std::string(failure.what()).find("disconnected") == std::string::npos) throw;
    }
    auto status = program->waitForExit(60);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();
}

TEST_F(RoadTest, WithATrayTheItemAnswersAClickAndItsMenuStartsAndStopsARecording) {
    FakeStatusNotifierWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.isRegistered());
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}});
    launch(home);
    auto service = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(service.has_value()) << "no tray item registered\n" << program->log();
    TrayItem tray(bus->address(), *service);
    EXPECT_EQ(tray.property("Title").toString(), "Murmelode");
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    // In the tray: no window of its own.
    EXPECT_TRUE(app.children().empty()) << driver->outline(app);

    // A primary click on the item, as the tray host passes it on. The menu itself
    // lives on the host's side (com.canonical.dbusmenu), not in the program's tree.
    ASSERT_NO_THROW(tray.activate(40, 10));
    DBusMenuClient menu(bus->address(), *service);
    // What the host shows: "_" marks the next character as the mnemonic.
    auto shown = [](const QString& label) {
        QString out;
        for (qsizetype i = 0; i < label.size(); ++i) {
            if (label[i] == u'_' && i + 1 < label.size()) ++i;
            out += label[i];
        }
        return out;
    };
    auto item = [&](const QString& label) {
        std::optional<DBusMenuClient::Entry> entry;
        auto look = [&] {
            for (const auto& e : menu.entries()) {
                if (shown(e.label) == label) entry = e;
            }
            return entry.has_value();
        };
        waitFor(look, stepTimeout, "the tray menu item “" + label.toStdString() + "”", [&] {
            std::string labels = "the menu holds:";
            for (const auto& e : menu.entries()) labels += " “" + e.label.toStdString() + "”";
            return labels;
        });
        return *entry;
    };
    auto voice = speakIntoTheMicrophone(home);
    ASSERT_TRUE(menu.click(item("Record In-Person Meeting").id));
    fs::path folder;
    waitFor(
        [&] {
            auto found = recordingFolder(home.library());
            if (found && stateOf(*found) == "recording") folder = *found;
            return !folder.empty();
        },
        stepTimeout, "recording.json in state recording under " + home.library().string(),
        [&] { return program->log(); });
    auto track = folder / "Source" / "microphone.m4a";
    waitFor(
        [&] {
            std::error_code ec;
            return fs::file_size(track, ec) > 0 && !ec;
        },
        stepTimeout, "the microphone track " + track.string());
    std::this_thread::sleep_for(std::chrono::seconds(2));

    waitFor([&] { return item("Stop & Save").enabled; }, stepTimeout, "the tray menu's “Stop & Save” to be enabled");
    ASSERT_TRUE(menu.click(item("Stop & Save").id));
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    waitFor([&] { return stateOf(folder) == "ready" && fs::exists(finalFile); }, 120,
            "the saved recording " + finalFile.string() + " with recording.json in state ready",
            [&] { return "recording.json: " + recordJson(folder).dump() + "\n" + program->log(); });
    voice.reset();

    ASSERT_TRUE(menu.click(item("Quit").id));
    auto status = program->waitForExit(60);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();
}

}  // namespace
