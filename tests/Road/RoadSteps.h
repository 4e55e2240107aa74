#pragma once

// What the road tests share: the program under the test's desktop, and the
// steps a person takes in its windows, each checking the files on disk too.

#include "App/FakeNotificationServer.h"
#include "App/PrivateBus.h"
#include "App/ProgramHarness.h"
#include "Road/AtspiDriver.h"
#include "Road/RoadSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// Under the sanitizers the program takes a few seconds to start.
inline constexpr double startTimeout = 90;
inline constexpr double stepTimeout = 30;
// Rendering the final file and transcribing it on a loaded machine.
inline constexpr double processingTimeout = 180;

// recording.json, transcript.json, ... as on disk now; null while unreadable.
nlohmann::json readJson(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);
// The one recording folder in the library, once it has a recording.json.
std::optional<std::filesystem::path> recordingFolder(const std::filesystem::path& library);
std::string stringField(const nlohmann::json& json, const std::string& key);

// Distinct screenshots among these PNG files (byte for byte).
std::size_t distinctImages(const std::vector<std::filesystem::path>& files);
// How many pixels of the PNG differ clearly from its most common colour (the
// background) inside the rectangle {x, y, width, height} of the image.
int inkInside(const std::filesystem::path& png, int x, int y, int width, int height);

// The program under Xvfb with a session bus, an accessibility bus, the Secret
// Service and a notification server of the test's own.
class RoadTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void launch(const ProgramHome& home);
    bool notified(const std::string& summary) const;
    std::string notifications() const;
    // Something to hear in the microphone: `words` in `voice`, over and over.
    std::unique_ptr<ProgramProcess> speakIntoTheMicrophone(const ProgramHome& home, const std::string& voice,
                                                           const std::string& words);
    // The program's log, for failure messages.
    std::function<std::string()> programLog() const;

    // Waits for the one recording folder whose recording.json reads `state`.
    std::filesystem::path waitForRecording(const ProgramHome& home, const std::string& state);
    void waitForState(const std::filesystem::path& folder, const std::string& what,
                      const std::function<bool(const nlohmann::json&)>& condition, double seconds);
    // The microphone track of a running recording, growing.
    void waitForMicrophoneTrack(const std::filesystem::path& folder);

    // The top-level window of the application with this accessible name.
    Node waitForWindow(const Node& app, const std::string& title, double seconds);
    // Screenshots `count` times, `intervalMs` apart, of the node; their files.
    std::vector<std::filesystem::path> screenshotsOf(const Node& node, const std::string& stem, int count,
                                                     int intervalMs);
    // A drop-down list's row chosen by pointer, as a person does: the list opened
    // with a click, then a click on the row.
    void choose(const Node& app, const Node& comboBox, const std::string& row);

    // The steps of a road, each ending in a RoadFailure that names what it waited for.
    //
    // The recent row of the recording `title` in the menu-bar window: its activity
    // (the spinner), then its transcript mark once recording.json says the
    // transcript is done. Screenshots of the window at both.
    Node followRecentRow(const Node& window, const std::string& title, const std::filesystem::path& folder,
                         const std::string& stem);
    // A click on the row opens the library on that recording; its window.
    Node openFromRecentRow(const Node& app, const Node& row, const std::string& title);
    // The transcript view shows these segments, each a row of its list.
    std::vector<Node> waitForSegments(const Node& library, const std::vector<std::string>& texts);
    // Settings › Transcription: the engine and the language chosen, the key saved.
    void setUpCloudEngine(const Node& app, const Node& window, const std::string& engine, const std::string& key,
                          const std::string& language, const std::filesystem::path& settingsFile,
                          const std::string& stem);
    // The speaker's chip, then its popover's field and "Save".
    void renameSpeaker(const Node& app, const Node& library, const std::string& speaker, const std::string& name);
    // Export › "Export as Text (.txt)…", then Qt's save dialog; the exported file.
    std::filesystem::path exportAsText(const Node& app, const Node& library, const std::filesystem::path& file,
                                       const std::string& stem);
    // The footer's "Quit"; the program ends with status 0.
    void quitFrom(const Node& window);

    PrivateBus* bus = nullptr;
    AtspiDriver* driver = nullptr;
    std::unique_ptr<FakeNotificationServer> notificationServer;
    std::unique_ptr<ProgramProcess> program;
    std::filesystem::path output;
};

}  // namespace murmelode::test
