// The menu-bar window as an assistive tool meets it: among the application's own
// children in the accessibility tree (not only through the events of its
// showing), a window whose buttons start and stop a recording.

#include "Road/RoadSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace murmelode::test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The menu-bar window among the application's children, opened by a click on the
// newest tray registration unless it shows already.
Node menuWindowAmongChildren(AtspiDriver& driver, const Node& app, FakeStatusNotifierWatcher& watcher,
                             const QString& busAddress) {
    auto child = [&]() -> std::optional<Node> {
        for (const Node& window : app.children())
            if (window.name() == "Murmelode" && window.showing()) return window;
        return std::nullopt;
    };
    waitFor(
        [&] {
            if (child()) return true;
            auto items = watcher.items();
            if (items.empty()) return false;
            TrayItem(busAddress, items.back()).activate(1200, 10);
            // An activation just after the window closed is taken for the click that closed it.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return child().has_value();
        },
        stepTimeout, "the menu-bar window among the application's children after a click on the tray item",
        [&] {
            return "the application's children: " + std::to_string(app.children().size()) + "\n" + driver.outline(app);
        });
    return *child();
}

TEST_F(RoadTest, TheMenuWindowIsAWindowOfTheApplicationWhoseRecordOptionStartsARecording) {
    FakeStatusNotifierWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.isRegistered());
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}, {"zoomStartMode", "\"manual\""}});
    launch(home);
    ASSERT_TRUE(watcher.waitForItem(startTimeout).has_value()) << "no tray item registered\n" << program->log();
    Node app = driver->waitForApplication(program->pid(), startTimeout);

    Node window = menuWindowAmongChildren(*driver, app, watcher, bus->address());
    EXPECT_EQ(window.role(), ATSPI_ROLE_FRAME) << driver->outline(app);  // a top-level window, not a filler
    EXPECT_EQ(window.parent().get(), app.get());
    screenshotWindow("Murmelode", output / "menu-window-idle.png");

    // Every record option is reachable below that child, and one press starts its recording.
    for (const char* option : {"Record Zoom Meeting", "Record Mac Audio", "Record In-Person Meeting"})
        driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, option, stepTimeout);
    auto voice = speakIntoTheMicrophone(home, "en-us", "hello there, this is a short test of the meeting recorder");
    driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    fs::path folder = waitForRecording(home, "recording");
    EXPECT_EQ(stringField(readJson(folder / "recording.json"), "source"), "inPerson");
    waitForMicrophoneTrack(folder);

    // The live card's button, in the same window, saves it.
    Node stop = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save", stepTimeout);
    screenshotWindow("Murmelode", output / "menu-window-recording.png");
    driver->press(stop, stepTimeout);
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    waitForState(
        folder, "the saved recording " + finalFile.string() + " with recording.json in state ready",
        [&](const json& r) { return stringField(r, "state") == "ready" && fs::exists(finalFile); }, processingTimeout);
    voice.reset();

    quitFrom(menuWindowAmongChildren(*driver, app, watcher, bus->address()));
}

}  // namespace
