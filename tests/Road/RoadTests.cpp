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

// The label of the speaker of the segment with this text in transcript.json.
std::string speakerOf(const fs::path& folder, const std::string& text) {
    auto transcript = readJson(folder / "transcript.json");
    if (!transcript.is_object() || !transcript.contains("segments")) return "";
    for (const auto& s : transcript["segments"])
        if (s.value("text", "") == text) return s.value("speaker", "");
    return "";
}

// The checks of a cloud transcription's requests: the provider's path, the key in
// its header, the audio in the body, and these query items.
void expectDeepgramRequests(const ProviderServer& server, const std::vector<std::string>& queryItems) {
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/v1/listen");
        EXPECT_EQ(request.header("Authorization"), std::optional<std::string>(std::string("Token ") + deepgramKey));
        EXPECT_GT(request.body.size(), 1000u) << "no audio in the request";
        for (const auto& item : queryItems) EXPECT_NE(request.query.find(item), std::string::npos) << request.target;
    }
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
    const auto settingsFile = home.home() / ".config" / "murmelode" / "defaults" / "com.murmelode.Murmelode.json";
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
    // Long enough to outlast the voice player's start on a busy machine.
    auto frames = screenshotsOf(meter, "02-microphone-meter", 20, 300);
    EXPECT_GE(distinctImages(frames), 2u) << "the microphone meter did not move while the voice played";
    screenshotWindow("Murmelode", output / "03-menu-bar-recording.png");

    // The row's activity may come and go between two looks: the driver keeps what showed.
    driver->forgetShown();
    driver->press(stop, stepTimeout);
    const std::string title = stringField(readJson(folder / "recording.json"), "title");
    ASSERT_FALSE(title.empty());

    // The recent row shows the recording's activity, then its transcript mark.
    Node row = followRecentRow(popup, title, folder, "04-recent-row");
    voice.reset();
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    ASSERT_TRUE(fs::exists(finalFile)) << "no final file " << finalFile;
    EXPECT_GT(fs::file_size(finalFile), 1000u);
    EXPECT_GT(readJson(folder / "recording.json").value("duration", 0.0), 2.0);
    EXPECT_EQ(stringField(readJson(folder / "recording.json"), "transcriptEngine"), "Apple On-Device");
    const auto onDevice = segmentTexts(folder);
    ASSERT_FALSE(onDevice.empty()) << readText(folder / "transcript.json");
    EXPECT_TRUE(fs::exists(folder / "Transcript.txt"));
    waitFor([&] { return notified("Recording saved") && notified("Transcript ready"); }, stepTimeout,
            "the notifications “Recording saved” and “Transcript ready”", [&] { return notifications(); });

    // A click on the row opens the library on that recording, whose detail view
    // shows the transcript.
    Node library = openFromRecentRow(app, row, title);
    waitForSegments(library, onDevice);
    Node again = driver->waitFor(library, ATSPI_ROLE_PUSH_BUTTON, "Re-transcribe", stepTimeout);
    screenshotWindow("Murmelode Library", output / "05-library-on-device-transcript.png");

    // Settings › Transcription: Deepgram, with a key.
    popup = openPopup(*driver, app, tray);
    setUpCloudEngine(app, popup, "Deepgram", deepgramKey, "", settingsFile, "06-settings-transcription");
    EXPECT_EQ(stringField(readJson(settingsFile), "provider"), "deepgram");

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
    expectDeepgramRequests(server, {"diarize=true", "language=en"});
    const std::vector<std::string> deepgramTexts{"Hello there, this is the first speaker.",
                                                 "And this is the second one answering."};
    EXPECT_EQ(segmentTexts(folder), deepgramTexts) << requestsOf(server);
    waitForSegments(library, deepgramTexts);

    // The footer's Library brings the library to the front.
    popup = openPopup(*driver, app, tray);
    driver->press(popup, ATSPI_ROLE_PUSH_BUTTON, "Library", stepTimeout);
    library = waitForWindow(app, "Murmelode Library", stepTimeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshotWindow("Murmelode Library", output / "07-library-deepgram-transcript.png");

    // A speaker renamed through its chip: in transcript.json and its text files.
    const std::string second = speakerOf(folder, deepgramTexts[1]);
    ASSERT_FALSE(second.empty()) << readText(folder / "transcript.json");
    renameSpeaker(app, library, second, "Marianne");
    waitFor(
        [&] {
            auto names = readJson(folder / "transcript.json").value("speakerNames", json::object());
            return names.value(second, "") == "Marianne";
        },
        stepTimeout, "“" + second + "”: “Marianne” in transcript.json's speakerNames",
        [&] { return readText(folder / "transcript.json"); });
    waitFor(
        [&] { return readText(folder / "Transcript.txt").find("Marianne: " + deepgramTexts[1]) != std::string::npos; },
        stepTimeout, "the new name in " + (folder / "Transcript.txt").string(),
        [&] { return readText(folder / "Transcript.txt"); });
    screenshotWindow("Murmelode Library", output / "08-library-renamed.png");

    // Export as text through Qt's own file dialog: the transcript's text file as it is now.
    auto exported = exportAsText(app, library, home.root() / "road-export.txt", "09-export-dialog");
    EXPECT_EQ(readText(exported), readText(folder / "Transcript.txt"));
    EXPECT_NE(readText(exported).find("Marianne: And this is the second one answering."), std::string::npos)
        << readText(exported);

    // Quit from the menu-bar window's footer.
    popup = openPopup(*driver, app, tray);
    screenshotWindow("Murmelode", output / "10-menu-bar-before-quit.png");
    quitFrom(popup);
}

TEST_F(RoadTest, WithoutATrayAHebrewMeetingIsRecordedTranscribedRenamedAndExportedRightToLeft) {
    ProviderServer server;
    const json utterances = json::array({
        {{"transcript", "שלום לכולם, תודה שהצטרפתם."}, {"start", 0.2}, {"end", 1.8}, {"speaker", 0}},
        {{"transcript", "בשמחה, נתחיל בתכנון."}, {"start", 2.0}, {"end", 3.6}, {"speaker", 1}},
    });
    // A provider that takes a moment, as a real one does: the row's activity stays in view.
    server.route("POST", "/v1/listen", [&](const RecordedRequest& r) {
        auto answer = deepgramAnswer(r, utterances, "שלום.");
        answer.delay = 2;
        return answer;
    });
    ProgramHome home({{"autoTranscribe", "true"},
                      {"driveSyncEnabled", "false"},
                      {"zoomStartMode", "\"manual\""},
                      {"detectSpeakers", "true"},
                      {"endpoint.deepgram", endpointSetting(server)}});
    const auto settingsFile = home.home() / ".config" / "murmelode" / "defaults" / "com.murmelode.Murmelode.json";
    launch(home);
    Node app = driver->waitForApplication(program->pid(), startTimeout);
    // No tray host: the menu-bar window's content in a window of its own.
    Node window = waitForWindow(app, "Murmelode", startTimeout);
    driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    screenshotWindow("Murmelode", output / "01-window-idle.png");

    // Deepgram, its key and Hebrew, chosen in the settings window first.
    setUpCloudEngine(app, window, "Deepgram", deepgramKey, "Hebrew", settingsFile, "02-settings-transcription");
    waitFor([&] { return stringField(readJson(settingsFile), "language") == "hebrew"; }, stepTimeout,
            "“language”: “hebrew” in " + settingsFile.string(), [&] { return readText(settingsFile); });
    EXPECT_EQ(stringField(readJson(settingsFile), "provider"), "deepgram");
    // Back to the window, over the settings (a click on its frame, were there a window manager).
    raiseWindow("Murmelode");

    auto voice = speakIntoTheMicrophone(home, "he", "שלום לכולם, תודה שהצטרפתם לפגישה");
    driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Record In-Person Meeting", stepTimeout);
    fs::path folder = waitForRecording(home, "recording");
    waitForMicrophoneTrack(folder);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    screenshotWindow("Murmelode", output / "03-window-recording.png");
    driver->forgetShown();
    driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Stop & Save", stepTimeout);
    const std::string title = stringField(readJson(folder / "recording.json"), "title");
    ASSERT_FALSE(title.empty());

    Node row = followRecentRow(window, title, folder, "04-recent-row");
    voice.reset();
    EXPECT_EQ(stringField(readJson(folder / "recording.json"), "transcriptEngine"), "Deepgram");
    expectDeepgramRequests(server, {"language=he", "diarize=true"});
    const std::vector<std::string> hebrew{"שלום לכולם, תודה שהצטרפתם.", "בשמחה, נתחיל בתכנון."};
    EXPECT_EQ(segmentTexts(folder), hebrew) << requestsOf(server);

    // The library shows the transcript right to left: each line ends at the right.
    Node library = openFromRecentRow(app, row, title);
    auto rows = waitForSegments(library, hebrew);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshotWindow("Murmelode Library", output / "05-library-hebrew-transcript.png");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto shot = output / ("06-segment-" + std::to_string(i) + ".png");
        screenshotNode(rows[i], shot);
        auto box = *rows[i].extents();
        int third = box[2] / 3;
        EXPECT_GT(inkInside(shot, box[2] - third, 0, third, box[3]), 2 * inkInside(shot, third, 0, third, box[3]))
            << "segment " << i << " is not drawn from the right (" << shot << ")";
    }

    const std::string second = speakerOf(folder, hebrew[1]);
    ASSERT_FALSE(second.empty()) << readText(folder / "transcript.json");
    renameSpeaker(app, library, second, "מרים");
    waitFor(
        [&] {
            auto names = readJson(folder / "transcript.json").value("speakerNames", json::object());
            return names.value(second, "") == "מרים";
        },
        stepTimeout, "“" + second + "”: “מרים” in transcript.json's speakerNames",
        [&] { return readText(folder / "transcript.json"); });

    auto exported = exportAsText(app, library, home.root() / "ייצוא.txt", "07-export-dialog");
    waitFor([&] { return readText(exported) == readText(folder / "Transcript.txt"); }, stepTimeout,
            "the export to equal " + (folder / "Transcript.txt").string());
    EXPECT_NE(readText(exported).find("מרים: " + hebrew[1]), std::string::npos) << readText(exported);
    screenshotWindow("Murmelode Library", output / "08-library-renamed.png");

    raiseWindow("Murmelode");
    screenshotWindow("Murmelode", output / "09-window-before-quit.png");
    quitFrom(window);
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
        stepTimeout, "recording.json in state recording under " + home.library().string(), programLog());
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
    waitFor(
        [&] { return stringField(readJson(folder / "recording.json"), "state") == "ready" && fs::exists(finalFile); },
        120, "the saved recording " + finalFile.string() + " with recording.json in state ready",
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

    // An idle program may leave before it answers the click; a click that failed
    // while it still runs (the item registered again under a new name, its menu
    // exported anew) is made again on the newest registration.
    std::optional<int> status;
    QString lastError;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!status && std::chrono::steady_clock::now() < deadline) {
        auto items = watcher.items();
        DBusMenuClient newest(bus->address(), items.back());
        auto quit = newest.find("Quit");
        if (!(quit && newest.click(quit->id))) lastError = newest.lastError();
        status = program->waitForExit(quit ? 10 : 1);
    }
    ASSERT_TRUE(status.has_value()) << "still running after Quit; last error: " << lastError.toStdString() << "\n"
                                    << program->log();
    EXPECT_EQ(*status, 0) << program->log();
}

}  // namespace
