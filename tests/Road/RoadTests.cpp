// The real program driven as a person drives it: through its tray item and the
// accessibility tree of its windows, with a voice in the microphone, a loopback
// server standing in for the cloud provider and the files on disk checked at
// every step. Each window along the way is photographed into the test's output
// folder.

#include "Road/RoadSteps.h"
#include "support/ProviderServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace murmelode::test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* deepgramKey = "dg-road-key-7731";

// "endpoint.<provider>" in the settings file: the engines' address.
std::string endpointSetting(const ProviderServer& server) { return "\"" + server.baseAddress() + "\""; }

// Deepgram's answer for an in-person recording: two speakers when asked to tell
// them apart, else one whole text.
ScriptedResponse deepgramAnswer(const RecordedRequest& request, const json& utterances, const std::string& whole) {
    if (request.query.find("diarize=true") != std::string::npos)
        return ScriptedResponse::json({{"results", {{"utterances", utterances}}}});
    return ScriptedResponse::json(
        {{"results", {{"channels", json::array({{{"alternatives", json::array({{{"transcript", whole}}})}}})}}}});
}

// The texts of transcript.json's segments, in order.
std::vector<std::string> segmentTexts(const fs::path& folder) {
    std::vector<std::string> out;
    auto transcript = readJson(folder / "transcript.json");
    if (!transcript.is_object() || !transcript.contains("segments")) return out;
    for (const auto& s : transcript["segments"]) out.push_back(s.value("text", ""));
    return out;
}

// The requests that reached the provider, for failure messages.
std::string requestsOf(const ProviderServer& server) {
    std::string out = "the provider server received:";
    for (const auto& r : server.requests()) out += " " + r.method + " " + r.target;
    return out;
}

// The tray item of the program, clicked on its newest registration (an item was
// seen to register again under a new bus name on a busy machine).
class Tray {
public:
    Tray(const QString& busAddress, FakeStatusNotifierWatcher& watcher) : bus_(busAddress), watcher_(watcher) {}

    void activate() {
        auto items = watcher_.items();
        if (items.empty()) throw RoadFailure("no tray item registered");
        TrayItem(bus_, items.back()).activate(1200, 10);
    }

private:
    QString bus_;
    FakeStatusNotifierWatcher& watcher_;
};

// The menu-bar window, opened by a click on the tray item unless it is open:
// its footer's "Quit" is showing once it is.
Node openPopup(AtspiDriver& driver, const Node& app, Tray& tray) {
    auto quit = [&] { return driver.find(app, ATSPI_ROLE_PUSH_BUTTON, "Quit"); };
    // An activation just after the window closed is taken for the click that closed it.
    waitFor(
        [&] {
            if (quit()) return true;
            tray.activate();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            return quit().has_value();
        },
        stepTimeout, "the menu-bar window with its “Quit” after a click on the tray item",
        [&] { return "the tree holds:\n" + driver.outline(app); });
    std::optional<Node> window;
    for (const Node& w : driver.windows(app)) {
        if (w.name() == "Murmelode" && w.showing()) window = w;
    }
    if (!window) throw RoadFailure("the menu-bar window is showing but not among the application's windows");
    return *window;
}

// A recent row's spinner (its one child) shows while the recording has an activity.
bool showsActivity(const Node& row) {
    for (const Node& child : row.children()) {
        if (child.showing()) return true;
    }
    return false;
}

TEST_F(RoadTest, FromTheTrayAMeetingIsRecordedTranscribedExportedAndTranscribedAgainByTheCloudProvider) {
    ProviderServer server;
    const json utterances = json::array({
        {{"transcript", "Hello there, this is the first speaker."}, {"start", 0.2}, {"end", 1.8}, {"speaker", 0}},
        {{"transcript", "And this is the second one answering."}, {"start", 2.0}, {"end", 3.6}, {"speaker", 1}},
    });
    server.route("POST", "/v1/listen",
                 [&](const RecordedRequest& r) { return deepgramAnswer(r, utterances, "Hello there."); });
    FakeStatusNotifierWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.isRegistered());
    // The on-device engine first; the cloud one is chosen in the settings window.
    ProgramHome home({{"autoTranscribe", "true"},
                      {"driveSyncEnabled", "false"},
                      // Other tests on this machine run programs named "zoom".
                      {"zoomStartMode", "\"manual\""},
                      {"language", "\"english\""},
                      {"detectSpeakers", "true"},
                      {"endpoint.deepgram", endpointSetting(server)}});
    launch(home);
    ASSERT_TRUE(watcher.waitForItem(startTimeout).has_value()) << "no tray item registered\n" << program->log();
    Tray tray(bus->address(), watcher);
    Node app = driver->waitForApplication(program->pid(), startTimeout);

    // The tray item's click opens the menu-bar window with the record options.
    Node popup = openPopup(*driver, app, tray);
    Node record = driver->waitFor(popup, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    screenshotWindow("Murmelode", output / "01-menu-bar-idle.png");

    auto voice = speakIntoTheMicrophone(home, "en-us", "hello there, this is a short test of the meeting recorder");
    driver->press(record, stepTimeout);
    fs::path folder = waitForRecording(home, "recording");
    EXPECT_EQ(stringField(readJson(folder / "recording.json"), "source"), "inPerson");
    waitForMicrophoneTrack(folder);

    // The live card: its microphone meter moves with the voice.
    Node stop = driver->waitFor(popup, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save", stepTimeout);
    Node mute = driver->waitFor(popup, ATSPI_ROLE_PUSH_BUTTON, "Mute", stepTimeout);
    Node meter = driver->waitForWhere(
        mute.parent(),
        [](const Node& n) {
            auto box = n.extents();
            return n.role() == ATSPI_ROLE_FILLER && box && (*box)[2] > 40 && (*box)[3] <= 24;
        },
        "the microphone meter beside “Mute”", stepTimeout);
    auto frames = screenshotsOf(meter, "02-microphone-meter", 10, 300);
    EXPECT_GE(distinctImages(frames), 2u) << "the microphone meter did not move while the voice played";
    screenshotWindow("Murmelode", output / "03-menu-bar-recording.png");

    driver->press(stop, stepTimeout);
    const std::string title = stringField(readJson(folder / "recording.json"), "title");
    ASSERT_FALSE(title.empty());

    // The recent row shows the recording's activity, then its transcript mark.
    Node row = driver->waitFor(popup, ATSPI_ROLE_PUSH_BUTTON, title, stepTimeout);
    waitFor(
        [&] {
            auto state = readJson(folder / "recording.json");
            return showsActivity(row) || stringField(state, "transcriptState") == "done";
        },
        processingTimeout, "the recent row “" + title + "” to show its activity");
    screenshotWindow("Murmelode", output / "04-menu-bar-processing.png");
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    waitForState(
        folder, "the saved recording " + finalFile.string() + " transcribed on the device (recording.json)",
        [&](const json& r) {
            return stringField(r, "state") == "ready" && stringField(r, "transcriptState") == "done" &&
                   fs::exists(finalFile);
        },
        processingTimeout);
    voice.reset();
    EXPECT_GT(fs::file_size(finalFile), 1000u);
    EXPECT_GT(readJson(folder / "recording.json").value("duration", 0.0), 2.0);
    EXPECT_TRUE(fs::exists(folder / "transcript.json"));
    EXPECT_TRUE(fs::exists(folder / "Transcript.txt"));
    waitFor([&] { return notified("Recording saved") && notified("Transcript ready"); }, stepTimeout,
            "the notifications “Recording saved” and “Transcript ready”", [&] { return notifications(); });
    waitFor([&] { return !showsActivity(row); }, stepTimeout, "the recent row's spinner to go");
    auto rowShot = output / "05-recent-row-transcribed.png";
    screenshotNode(row, rowShot);
    {
        // The mark sits at the row's trailing end, where nothing is drawn without one.
        auto box = *row.extents();
        EXPECT_GT(inkInside(rowShot, box[2] - 28, 0, 28, box[3]), 10) << "no transcript mark on the recent row";
    }
    screenshotWindow("Murmelode", output / "06-menu-bar-transcribed.png");

    // A click on the row opens the library on that recording.
    driver->press(row, stepTimeout);
    Node library = waitForWindow(app, "Murmelode Library", stepTimeout);
    Node titleField = driver->waitFor(library, ATSPI_ROLE_INVALID, "Title", stepTimeout);
    waitFor([&] { return titleField.text() == title; }, stepTimeout, "the detail view of “" + title + "”",
            [&] { return "its title field reads “" + titleField.text().value_or("") + "”"; });
    // The transcript is there: the detail view offers to transcribe it again.
    Node again = driver->waitFor(library, ATSPI_ROLE_PUSH_BUTTON, "Re-transcribe", stepTimeout);
    screenshotWindow("Murmelode Library", output / "07-library-detail.png");

    // Export as text, through Qt's own file dialog in the program's tree.
    Node exportButton = driver->waitFor(library, ATSPI_ROLE_INVALID, "Export", stepTimeout);
    std::optional<Node> asText;
    waitFor(
        [&] {
            auto item = [&] { return driver->find(app, ATSPI_ROLE_MENU_ITEM, "Export as Text (.txt)…"); };
            if ((asText = item())) return true;
            driver->click(exportButton);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return (asText = item()).has_value();
        },
        stepTimeout, "the menu item “Export as Text (.txt)…” of " + exportButton.describe(),
        [&] { return "the tree holds:\n" + driver->outline(app); });
    screenshotNode(*asText, output / "08-export-menu-item.png");
    driver->click(*asText);
    Node fileName = driver->waitForWhere(
        app, [](const Node& n) { return n.role() == ATSPI_ROLE_TEXT && n.name().rfind("File name", 0) == 0; },
        "the save dialog's “File name” field", stepTimeout);
    Node dialog = fileName;
    while (dialog.valid() && dialog.role() != ATSPI_ROLE_DIALOG && dialog.parent().valid() &&
           dialog.parent().role() != ATSPI_ROLE_APPLICATION)
        dialog = dialog.parent();
    screenshotNode(dialog, output / "09-export-dialog.png");
    const auto exported = home.root() / "road-export.txt";
    driver->type(fileName, exported.string());
    driver->press(dialog, ATSPI_ROLE_PUSH_BUTTON, "Save", stepTimeout);
    waitFor([&] { return fs::exists(exported) && fs::file_size(exported) > 0; }, stepTimeout,
            "the exported file " + exported.string(), programLog());
    EXPECT_EQ(readText(exported), readText(folder / "Transcript.txt")) << "the export is not the transcript's text";

    // Settings › Transcription: Deepgram, with a key.
    popup = openPopup(*driver, app, tray);
    driver->press(popup, ATSPI_ROLE_PUSH_BUTTON, "Settings", stepTimeout);
    Node settings = waitForWindow(app, "Murmelode Settings", stepTimeout);
    // The tabs are toggles, one checked at a time.
    driver->press(driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Transcription", stepTimeout), stepTimeout, "Toggle");
    Node engine = driver->waitFor(settings, ATSPI_ROLE_COMBO_BOX, "Apple On-Device (free, private)", stepTimeout);
    choose(app, engine, "Deepgram");
    Node keyField = driver->waitFor(settings, ATSPI_ROLE_PASSWORD_TEXT, "API key", stepTimeout);
    driver->type(keyField, deepgramKey);
    driver->press(settings, ATSPI_ROLE_PUSH_BUTTON, "Save", stepTimeout);
    driver->waitFor(settings, ATSPI_ROLE_INVALID, "Key saved in your Mac's Keychain", stepTimeout);
    screenshotWindow("Murmelode Settings", output / "10-settings-transcription.png");
    // The choice is in the settings file; the key is not (it is in the keyring).
    const auto settingsFile = home.home() / ".config" / "murmelode" / "defaults" / "com.murmelode.Murmelode.json";
    waitFor([&] { return stringField(readJson(settingsFile), "provider") == "deepgram"; }, stepTimeout,
            "“provider”: “deepgram” in " + settingsFile.string(), [&] { return readText(settingsFile); });
    EXPECT_EQ(readText(settingsFile).find(deepgramKey), std::string::npos) << "the API key was stored in the clear";

    // Re-transcribe: the job goes to the provider with the key in its header.
    driver->press(again, stepTimeout);
    waitFor([&] { return server.requestCount() > 0; }, processingTimeout, "a request at the loopback Deepgram server",
            programLog());
    waitForState(
        folder, "transcriptState done with transcriptEngine Deepgram in recording.json",
        [](const json& r) {
            return stringField(r, "transcriptState") == "done" && stringField(r, "transcriptEngine") == "Deepgram";
        },
        processingTimeout);
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/v1/listen");
        EXPECT_EQ(request.header("Authorization"), std::optional<std::string>(std::string("Token ") + deepgramKey));
        EXPECT_GT(request.body.size(), 1000u) << "no audio in the request";
    }
    EXPECT_EQ(segmentTexts(folder), (std::vector<std::string>{"Hello there, this is the first speaker.",
                                                             "And this is the second one answering."}))
        << requestsOf(server);
    waitFor([&] { return readText(folder / "Transcript.txt").find("second one answering") != std::string::npos; },
            stepTimeout, "the new transcript in " + (folder / "Transcript.txt").string());
    screenshotWindow("Murmelode Library", output / "11-library-after-deepgram.png");

    // Quit from the menu-bar window's footer.
    popup = openPopup(*driver, app, tray);
    screenshotWindow("Murmelode", output / "12-menu-bar-before-quit.png");
    driver->press(popup, ATSPI_ROLE_PUSH_BUTTON, "Quit", stepTimeout);
    auto status = program->waitForExit(60);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();
}

TEST_F(RoadTest, WithoutATrayAnInPersonMeetingIsRecordedAndSavedThroughTheWindowsButtons) {
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}, {"zoomStartMode", "\"manual\""}});
    launch(home);
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    // No tray host: the menu's window is the program's presence.
    Node window = driver->waitFor(app, ATSPI_ROLE_INVALID, "Murmelode", startTimeout);
    Node record = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    // While idle the window offers the record options and no recording card.
    EXPECT_FALSE(driver->find(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save")) << "nothing to stop yet";
    screenshotWindow("Murmelode", output / "01-idle.png");

    auto voice = speakIntoTheMicrophone(home, "en-us", "hello there, this is a short test of the meeting recorder");
    driver->press(record, stepTimeout);

    fs::path folder;
    waitFor(
        [&] {
            auto found = recordingFolder(home.library());
            if (found && stringField(readJson(*found / "recording.json"), "state") == "recording") folder = *found;
            return !folder.empty();
        },
        stepTimeout, "recording.json in state recording under " + home.library().string(),
        programLog());
    EXPECT_EQ(readJson(folder / "recording.json").value("source", ""), "inPerson");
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
    waitFor([&] { return stringField(readJson(folder / "recording.json"), "state") == "ready" && fs::exists(finalFile); }, 120,
            "the saved recording " + finalFile.string() + " with recording.json in state ready",
            [&] { return "recording.json: " + readJson(folder / "recording.json").dump() + "\n" + program->log(); });
    EXPECT_GT(fs::file_size(finalFile), 1000u);
    EXPECT_GT(readJson(folder / "recording.json").value("duration", 0.0), 2.0);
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
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}, {"zoomStartMode", "\"manual\""}});
    launch(home);
    auto service = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(service.has_value()) << "no tray item registered\n" << program->log();
    TrayItem tray(bus->address(), *service);
    EXPECT_EQ(tray.property("Title").toString(), "Murmelode");
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    // In the tray: no window of its own.
    EXPECT_TRUE(app.children().empty()) << driver->outline(app);

    // The right-click menu lives on the host's side (com.canonical.dbusmenu), not
    // in the program's tree.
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
    auto voice = speakIntoTheMicrophone(home, "en-us", "hello there, this is a short test of the meeting recorder");
    ASSERT_TRUE(menu.click(item("Record In-Person Meeting").id));
    fs::path folder = waitForRecording(home, "recording");
    waitForMicrophoneTrack(folder);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    waitFor([&] { return item("Stop & Save").enabled; }, stepTimeout, "the tray menu's “Stop & Save” to be enabled");
    ASSERT_TRUE(menu.click(item("Stop & Save").id));
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    waitForState(
        folder, "the saved recording " + finalFile.string() + " with recording.json in state ready",
        [&](const json& r) { return stringField(r, "state") == "ready" && fs::exists(finalFile); }, processingTimeout);
    voice.reset();

    ASSERT_TRUE(menu.click(item("Quit").id));
    auto status = program->waitForExit(60);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();
}

}  // namespace
