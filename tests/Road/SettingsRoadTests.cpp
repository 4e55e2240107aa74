// The settings window of the real program, driven through its accessibility tree:
// a check box switched by an assistive tool's Toggle action is stored, and settings
// set in quick succession are on disk after the program quits, however it ends.

#include "Road/RoadSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

using namespace murmelode::test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path settingsFileOf(const ProgramHome& home) {
    return home.home() / ".config" / "murmelode" / "defaults" / "com.murmelode.Murmelode.json";
}

// Whether the settings file holds `value` under `key` now.
bool stored(const fs::path& file, const std::string& key, const json& value) {
    auto settings = readJson(file);
    return settings.is_object() && settings.contains(key) && settings[key] == value;
}

class SettingsRoadTest : public RoadTest {
protected:
    // The program without a tray: the menu's window is its presence. Answers that window.
    Node start(const ProgramHome& home) {
        launch(home);
        app = driver->waitForApplication(program->pid(), startTimeout);
        return driver->waitFor(app, ATSPI_ROLE_INVALID, "Murmelode", startTimeout);
    }
    // The menu's settings button, then a tab of the settings window.
    Node openSettings(const Node& window, const std::string& tab) {
        driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Settings", stepTimeout);
        Node settings = waitForWindow(app, "Murmelode Settings", stepTimeout);
        // The tabs are toggles, one checked at a time.
        driver->press(driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, tab, stepTimeout), stepTimeout, "Toggle");
        return settings;
    }

    Node app;
};

TEST_F(SettingsRoadTest, ASettingsCheckBoxToggledThroughTheAccessibilityTreeIsStored) {
    ProgramHome home({{"autoTranscribe", "false"}, {"zoomStartMode", "\"manual\""}});
    const auto file = settingsFileOf(home);
    Node window = start(home);
    Node settings = openSettings(window, "General");
    Node timer = driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Show recording time in the menu bar", stepTimeout);
    ASSERT_TRUE(timer.has(ATSPI_STATE_CHECKED));

    // An assistive tool's Toggle: no click, no key press.
    driver->press(timer, stepTimeout, "Toggle");
    waitFor([&] { return !timer.has(ATSPI_STATE_CHECKED); }, stepTimeout, timer.describe() + " to show off");
    waitFor([&] { return stored(file, "showTimerInMenuBar", false); }, stepTimeout,
            "“showTimerInMenuBar”: false in " + file.string(), [&] { return readText(file); });
    driver->press(timer, stepTimeout, "Toggle");
    waitFor([&] { return stored(file, "showTimerInMenuBar", true); }, stepTimeout,
            "“showTimerInMenuBar”: true in " + file.string(), [&] { return readText(file); });

    // The same on another pane.
    driver->press(driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Transcription", stepTimeout), stepTimeout, "Toggle");
    Node automatic =
        driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Transcribe automatically after each recording", stepTimeout);
    driver->press(automatic, stepTimeout, "Toggle");
    waitFor([&] { return stored(file, "autoTranscribe", true); }, stepTimeout,
            "“autoTranscribe”: true in " + file.string(), [&] { return readText(file); });
    quitFrom(window);
}

// Settings switched and typed one right after the other, then the program ends at
// once: by its "Quit", and by SIGTERM as a session ending does.
TEST_F(SettingsRoadTest, SettingsSetInQuickSuccessionAreAllOnDiskAfterQuitAndAfterSigterm) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "Quit");
        ProgramHome home({{"autoTranscribe", "false"}, {"zoomStartMode", "\"manual\""}});
        const auto file = settingsFileOf(home);
        Node window = start(home);
        Node settings = openSettings(window, "Transcription");
        Node automatic = driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX,
                                         "Transcribe automatically after each recording", stepTimeout);
        Node name = driver->waitFor(settings, ATSPI_ROLE_TEXT, "My name", stepTimeout);
        const std::string typed = "Ada Lovelace, taking notes";
        driver->press(automatic, stepTimeout, "Toggle");
        for (std::size_t n = 1; n <= typed.size(); ++n) driver->type(name, typed.substr(0, n));
        driver->press(automatic, stepTimeout, "Toggle");
        driver->press(automatic, stepTimeout, "Toggle");

        if (bySignal) {
            program->signal(SIGTERM);
            auto status = program->waitForExit(60);
            ASSERT_TRUE(status.has_value()) << "still running 60 s after SIGTERM\n" << program->log();
            EXPECT_EQ(*status, 0) << program->log();
        } else {
            quitFrom(window);
        }
        auto saved = readJson(file);
        ASSERT_TRUE(saved.is_object()) << readText(file);
        EXPECT_EQ(saved.value("myName", ""), typed) << readText(file) << program->log();
        EXPECT_EQ(saved.value("autoTranscribe", false), true) << readText(file);
        EXPECT_EQ(saved.value("zoomStartMode", ""), "manual") << "a setting nobody changed";
        program.reset();
    }
}

// Killed outright while the user types: the file still reads, with every setting
// made before the typing and what was typed a moment before.
TEST_F(SettingsRoadTest, AKillDuringTypingLeavesAReadableSettingsFile) {
    ProgramHome home({{"autoTranscribe", "false"}, {"zoomStartMode", "\"manual\""}});
    const auto file = settingsFileOf(home);
    Node window = start(home);
    Node settings = openSettings(window, "Transcription");
    Node automatic =
        driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Transcribe automatically after each recording", stepTimeout);
    driver->press(automatic, stepTimeout, "Toggle");
    waitFor([&] { return stored(file, "autoTranscribe", true); }, stepTimeout,
            "“autoTranscribe”: true in " + file.string(), [&] { return readText(file); });

    Node name = driver->waitFor(settings, ATSPI_ROLE_TEXT, "My name", stepTimeout);
    // Six seconds of keystrokes; what was typed in the first three must be on disk
    // (the writer takes a quarter of a second to gather a burst, a loaded machine longer).
    std::size_t typedLongBefore = 0;
    std::size_t n = 1;
    const auto begun = std::chrono::steady_clock::now();
    for (;; ++n) {
        driver->type(name, std::string(n, 'a'));
        const auto elapsed = std::chrono::steady_clock::now() - begun;
        if (elapsed > std::chrono::seconds(6)) break;
        if (elapsed < std::chrono::seconds(3)) typedLongBefore = n;
    }
    program->signal(SIGKILL);
    auto status = program->waitForExit(30);
    ASSERT_TRUE(status.has_value());

    auto saved = readJson(file);
    ASSERT_TRUE(saved.is_object()) << "the settings file does not read: " << readText(file);
    EXPECT_EQ(saved.value("autoTranscribe", false), true) << readText(file);
    EXPECT_EQ(saved.value("zoomStartMode", ""), "manual");
    const std::string typedName = saved.value("myName", "");
    EXPECT_EQ(typedName.find_first_not_of('a'), std::string::npos) << "not what was typed: " << typedName;
    EXPECT_GE(typedName.size(), typedLongBefore)
        << "typing of three seconds before the kill was lost (" << n << " keystrokes in all)";
}

}  // namespace
