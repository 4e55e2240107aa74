/*
 * Holds the steps that road tests are built from: start the program, feed speech to a microphone
 * device, work its windows through the accessibility tree, and check what it leaves on disk. SetUp
 * comes first, as it fills the bus, driver and output folder that the steps share; launch() then
 * starts the program that the log, the failure screenshot and quitFrom() refer to. Actions are
 * followed by polling for a visible or stored result, and a wait that runs out ends in a
 * RoadFailure.
 */
#include "Road/RoadSteps.h"

#include "support/QtTestApp.h"

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace murmelode::test {

namespace fs = std::filesystem;

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// A missing file gives null and a half-written one a discarded value. Neither is an object, so a
// poll may read recording.json while the program is still writing it, and stringField() then
// answers with an empty string.
nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Takes the first folder that holds a recording.json, in the unspecified order of the directory
// listing, so a caller that means one certain recording needs a library with just that one. A
// library that does not exist yet counts as empty: opened with an error code, the iterator starts
// at its end.
std::optional<fs::path> recordingFolder(const fs::path& library) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library, ec)) {
        if (fs::is_regular_file(entry.path() / "recording.json", ec)) return entry.path();
    }
    return std::nullopt;
}

// Empty for a missing key, a value that is not a string and JSON that is not an object, so callers
// can compare without checking first. An empty string in the file looks the same.
std::string stringField(const nlohmann::json& json, const std::string& key) {
    return json.is_object() && json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "";
}

// Compares whole file contents byte for byte: three shots of which two are identical give 2, which
// tells a moving picture from a still one. Files that cannot be read count together as one empty
// content.
std::size_t distinctImages(const std::vector<fs::path>& files) {
    std::set<std::string> seen;
    for (const auto& file : files) seen.insert(readText(file));
    return seen.size();
}

// Counts the pixels in the rectangle that stand out from the background, which is the most
// frequent colour of the whole image, not of the rectangle. The rectangle is clipped to the image,
// so parts outside it add nothing.
int inkInside(const fs::path& png, int x, int y, int width, int height) {
    QImage image(QString::fromStdString(png.string()));
    if (image.isNull()) throw RoadFailure("cannot read the screenshot " + png.string());
    std::map<QRgb, int> counts;
    for (int row = 0; row < image.height(); ++row)
        for (int column = 0; column < image.width(); ++column) ++counts[image.pixel(column, row)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) background = colour, most = count;
    }
    int ink = 0;
    for (int row = std::max(0, y); row < std::min(image.height(), y + height); ++row) {
        for (int column = std::max(0, x); column < std::min(image.width(), x + width); ++column) {
            QRgb p = image.pixel(column, row);
            int difference = std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
                             std::abs(qBlue(p) - qBlue(background));
            // The difference is summed over the three channels: on white, a grey of 230 differs by
            // 75 and counts, one of 240 differs by 45 and does not. This keeps faint shading out.
            if (difference > 60) ++ink;
        }
    }
    return ink;
}

void RoadTest::SetUp() {
    // GTEST_SKIP and FAIL return from SetUp with the members below still unset. TearDown runs even
    // then, so it has to cope with no program and no notification server.
    if (const auto& problem = roadNetworkProblem()) GTEST_SKIP() << "No loopback-only network: " << *problem;
    std::string missing;
    if (!isSet("DISPLAY")) missing += " X server";
    if (!isSet("MURMELODE_TEST_PULSE")) missing += " sound server";
    if (!missing.empty()) {
        // The same gap is a failure where the services are expected and a skip elsewhere, so a
        // machine without an X or sound server can still run the other tests.
        if (servicesExpected()) FAIL() << "Test services not running:" << missing;
        GTEST_SKIP() << "Test services not running:" << missing;
    }
    auto& desktop = RoadDesktop::get();
    ASSERT_TRUE(desktop.problem.empty()) << desktop.problem;
    bus = &desktop.bus;
    driver = desktop.driver.get();
    // In place before launch() can start the program, so that notifications sent right at its
    // start are recorded too.
    notificationServer = std::make_unique<FakeNotificationServer>(bus->address(), QStringList{"body"});
    ASSERT_TRUE(notificationServer->isRegistered());
    output = testOutputFolder();
}

void RoadTest::TearDown() {
    // What the screen showed when a step failed.
    if (HasFailure() && program && program->isRunning()) {
        // A screenshot that fails is dropped: thrown out of TearDown, it would skip the resets
        // below and add a second failure to the one that matters.
        try {
            screenshotScreen(output / "failure-screen.png");
        } catch (const RoadFailure&) {
        }
    }
    // The program goes before the buses it talks to.
    program.reset();
    notificationServer.reset();
}

void RoadTest::launch(const ProgramHome& home) {
    auto env = home.environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus->address().toStdString();
    // Qt finds the accessibility bus through the session bus (org.a11y.Bus); given
    // AT_SPI_BUS_ADDRESS instead, it connects but never registers with the registry.
    env.erase("AT_SPI_BUS_ADDRESS");
    // Has Qt export its accessibility tree without waiting for a screen reader to be announced;
    // the driver finds its nodes in that tree.
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    // No desktop's platform theme: the file dialogs are Qt's own, in the program's
    // accessibility tree, not a portal's or another toolkit's.
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GTK_USE_PORTAL"})
        env.erase(name);
    env["QT_QPA_PLATFORM"] = "xcb";
    program = std::make_unique<ProgramProcess>(MURMELODE_PROGRAM, env, output / "program.log");
}

// Looks through what the server holds for an exact summary, not just at what is new, so an earlier
// notification with the same summary also satisfies it.
bool RoadTest::notified(const std::string& summary) const {
    for (const auto& n : notificationServer->notifications()) {
        if (n.summary.toStdString() == summary) return true;
    }
    return false;
}

std::string RoadTest::notifications() const {
    std::string out = "notifications:";
    for (const auto& n : notificationServer->notifications()) out += " “" + n.summary.toStdString() + "”";
    return out;
}

// Synthesises the words to a file, lengthens it and plays the result into the sound server's
// device “mic”. The first two programs are waited for, since each next one reads the file just
// written; the player is returned while it may still be running, and the caller owns it.
std::unique_ptr<ProgramProcess> RoadTest::speakIntoTheMicrophone(const ProgramHome& home, const std::string& voice,
                                                                 const std::string& words) {
    auto speech = home.root() / "speech.wav";
    ProgramProcess say("espeak-ng", home.environment(), output / "espeak.log",
                       {"-v", voice, "-s", "150", "-w", speech.string(), words});
    if (say.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("espeak-ng failed: " + say.log());
    auto repeated = home.root() / "speech-repeated.wav";
    // “repeat 20” gives the phrase once and then 20 times more, so a phrase of 3 s becomes 63 s of
    // speech and the microphone does not fall silent during a short recording.
    ProgramProcess sox("sox", home.environment(), output / "sox.log",
                       {"-R", speech.string(), repeated.string(), "repeat", "20"});
    if (sox.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("sox failed: " + sox.log());
    return std::make_unique<ProgramProcess>(
        "paplay", home.environment(), output / "paplay.log",
        std::vector<std::string>{"--device=mic", "--latency-msec=20", repeated.string()});
}

// The log is read when the function is called, that is when a wait has failed, and so includes the
// latest lines. It holds `this` and must not outlive the test.
std::function<std::string()> RoadTest::programLog() const {
    return [this] { return program ? "the program's log:\n" + program->log() : std::string(); };
}

fs::path RoadTest::waitForRecording(const ProgramHome& home, const std::string& state) {
    fs::path folder;
    waitFor(
        [&] {
            auto found = recordingFolder(home.library());
            if (found && stringField(readJson(*found / "recording.json"), "state") == state) folder = *found;
            return !folder.empty();
        },
        stepTimeout, "recording.json in state " + state + " under " + home.library().string(), programLog());
    return folder;
}

// The file is read anew at each poll. The condition may be handed null or discarded JSON while the
// file is missing or being written, so it should read fields through stringField() or check for an
// object itself.
void RoadTest::waitForState(const fs::path& folder, const std::string& what,
                            const std::function<bool(const nlohmann::json&)>& condition, double seconds) {
    waitFor([&] { return condition(readJson(folder / "recording.json")); }, seconds, what,
            [&] { return "recording.json: " + readJson(folder / "recording.json").dump() + "\n" + programLog()(); });
}

void RoadTest::waitForMicrophoneTrack(const fs::path& folder) {
    auto track = folder / "Source" / "microphone.m4a";
    waitFor(
        [&] {
            std::error_code ec;
            auto size = fs::file_size(track, ec);
            return !ec && size > 0;
        },
        stepTimeout, "the microphone track " + track.string(), programLog());
}

Node RoadTest::waitForWindow(const Node& app, const std::string& title, double seconds) {
    std::optional<Node> found;
    waitFor(
        [&] {
            // Drops what libatspi remembers of the application, so that a window opened or
            // retitled since the last poll is seen in this one.
            atspi_accessible_clear_cache(app.get());
            for (const Node& window : driver->windows(app)) {
                // The loop goes on after a match: of several showing windows with this title, the
                // last one listed is taken.
                if (window.name() == title && window.showing()) found = window;
            }
            return found.has_value();
        },
        seconds, "the window “" + title + "”",
        [&] {
            std::string shown = "the application's windows:";
            for (const Node& window : driver->windows(app))
                shown += " " + window.describe() + (window.showing() ? "" : " (hidden)");
            return shown;
        });
    return *found;
}

// The pause follows each shot, the last one too: 4 shots at 250 ms take at least 1 s and are named
// stem-0.png to stem-3.png. Pass the files to distinctImages() to learn whether anything moved.
std::vector<fs::path> RoadTest::screenshotsOf(const Node& node, const std::string& stem, int count, int intervalMs) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(output / (stem + "-" + std::to_string(i) + ".png"));
        screenshotNode(node, files.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return files;
}

// The box's accessible name is the row it shows now. That spares the clicks when the row is
// already chosen, and at the end it proves that the choice was taken.
void RoadTest::choose(const Node& app, const Node& comboBox, const std::string& row) {
    if (comboBox.name() == row) return;
    // Qt keeps the list under the box, open or not: open means showing.
    auto openList = [&]() -> std::optional<Node> {
        for (const Node& child : comboBox.children()) {
            if (child.role() == ATSPI_ROLE_LIST && child.showing()) return child;
        }
        return std::nullopt;
    };
    std::optional<Node> list;
    // The list opens on a click; a click that came too early is made again.
    waitFor(
        [&] {
            // Checked before clicking, because a list that opened just after the previous look
            // would otherwise get a second click on its box, which could close it again.
            if ((list = openList())) return true;
            driver->click(comboBox);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return (list = openList()).has_value();
        },
        stepTimeout, "the list of " + comboBox.describe() + " to open",
        [&] { return "the tree holds:\n" + driver->outline(app); });
    Node item = driver->waitFor(*list, ATSPI_ROLE_LIST_ITEM, row, stepTimeout);
    driver->click(item);
    waitFor([&] { return comboBox.name() == row; }, stepTimeout, comboBox.describe() + " to show “" + row + "”");
}

namespace {

// A recent row's spinner (its one child) shows while the recording has an activity.
bool showsActivity(const Node& row) {
    for (const Node& child : row.children()) {
        if (child.showing()) return true;
    }
    return false;
}

// Whether the row's spinner showed since the driver last forgot what showed.
bool showedActivity(const AtspiDriver& driver, const Node& row) {
    // Short work can begin and end between two polls; the driver's record of announced nodes still
    // proves that the spinner appeared.
    for (const Node& child : row.children()) {
        if (child.showing() || driver.wasShown(child)) return true;
    }
    return false;
}

}  // namespace

// Follows one recording from its spinner to the transcript mark and returns the row for
// openFromRecentRow(). The driver's record of shown nodes is not cleared here, so a caller that
// follows the same row a second time should call forgetShown() first, or the old spinner satisfies
// the first wait.
Node RoadTest::followRecentRow(const Node& window, const std::string& title, const fs::path& folder,
                               const std::string& stem) {
    const std::string windowTitle = window.name();
    Node row = driver->waitFor(window, ATSPI_ROLE_PUSH_BUTTON, title, stepTimeout);
    waitFor([&] { return showedActivity(*driver, row); }, processingTimeout,
            "the recent row “" + title + "” to show its activity (its spinner)", programLog());
    screenshotWindow(windowTitle, output / (stem + "-activity.png"));
    waitForState(
        folder, "recording.json in state ready with its transcript done",
        [](const nlohmann::json& r) {
            return stringField(r, "state") == "ready" && stringField(r, "transcriptState") == "done";
        },
        processingTimeout);
    waitFor([&] { return !showsActivity(row); }, stepTimeout, "the recent row's spinner to go");
    auto shot = output / (stem + "-transcript-mark.png");
    // The mark sits at the row's trailing end, where nothing is drawn without one.
    waitFor(
        [&] {
            screenshotNode(row, shot);
            auto box = *row.extents();
            // In a row 300 wide this looks at columns 272 to 299 over the full height. More than
            // 10 differing pixels are asked for, so that a few stray ones are not taken for the
            // mark.
            return inkInside(shot, box[2] - 28, 0, 28, box[3]) > 10;
        },
        stepTimeout, "the transcript mark at the end of the recent row “" + title + "”");
    screenshotWindow(windowTitle, output / (stem + "-transcribed.png"));
    return row;
}

Node RoadTest::openFromRecentRow(const Node& app, const Node& row, const std::string& title) {
    driver->press(row, stepTimeout);
    Node library = waitForWindow(app, "Murmelode Library", stepTimeout);
    Node titleField = driver->waitFor(library, ATSPI_ROLE_INVALID, "Title", stepTimeout);
    // The window's title is the same for every recording, so the title field has to show that the
    // pressed row's recording is the one open.
    waitFor([&] { return titleField.text() == title; }, stepTimeout, "the library's detail view of “" + title + "”",
            [&] { return "its title field reads “" + titleField.text().value_or("") + "”"; });
    return library;
}

// The rows come back in the order of `texts`; their order on the screen is not checked. Two equal
// texts would both find the first such row.
std::vector<Node> RoadTest::waitForSegments(const Node& library, const std::vector<std::string>& texts) {
    std::vector<Node> rows;
    for (const auto& text : texts) rows.push_back(driver->waitFor(library, ATSPI_ROLE_LIST_ITEM, text, stepTimeout));
    return rows;
}

// Expects settings in which no other engine was chosen yet: the engine list has no fixed name and
// is found by the row it shows, here the default. The steps depend on each other, as the key field
// is looked for after the engine is chosen.
void RoadTest::setUpCloudEngine(const Node& app, const Node& window, const std::string& engine, const std::string& key,
                                const std::string& language, const fs::path& settingsFile, const std::string& stem) {
    driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Settings", stepTimeout);
    Node settings = waitForWindow(app, "Murmelode Settings", stepTimeout);
    // The tabs are toggles, one checked at a time.
    driver->press(driver->waitFor(settings, ATSPI_ROLE_CHECK_BOX, "Transcription", stepTimeout), stepTimeout, "Toggle");
    Node engines = driver->waitFor(settings, ATSPI_ROLE_COMBO_BOX, "Apple On-Device (free, private)", stepTimeout);
    choose(app, engines, engine);
    Node keyField = driver->waitFor(settings, ATSPI_ROLE_PASSWORD_TEXT, "API key", stepTimeout);
    driver->type(keyField, key);
    driver->press(settings, ATSPI_ROLE_PUSH_BUTTON, "Save", stepTimeout);
    driver->waitFor(settings, ATSPI_ROLE_LABEL, "Key saved in your Mac's Keychain", stepTimeout);
    // An empty language leaves the setting alone. The list is again known by the row it shows, so
    // it must stand on one of these three; it is looked up once, without waiting, because the pane
    // is already showing.
    if (!language.empty()) {
        auto languages = driver->findWhere(settings, [&](const Node& n) {
            return n.role() == ATSPI_ROLE_COMBO_BOX &&
                   (n.name() == "English" || n.name() == "Auto-detect" || n.name() == "Hebrew");
        });
        if (!languages) throw RoadFailure("no language list in the Transcription pane");
        choose(app, *languages, language);
    }
    screenshotWindow("Murmelode Settings", output / (stem + ".png"));
    // The choice is in the settings file; the key is not (the keyring has it).
    waitFor([&] { return !stringField(readJson(settingsFile), "provider").empty(); }, stepTimeout,
            "the chosen engine in " + settingsFile.string(), [&] { return readText(settingsFile); });
    // The key must not be empty: find() reports an empty text at position 0, which would fail this
    // check.
    EXPECT_EQ(readText(settingsFile).find(key), std::string::npos) << "the API key was stored in the clear";
}

void RoadTest::renameSpeaker(const Node& app, const Node& library, const std::string& speaker,
                             const std::string& name) {
    Node chip = driver->waitFor(library, ATSPI_ROLE_PUSH_BUTTON, speaker, stepTimeout);
    std::optional<Node> field;
    auto isField = [](const Node& n) { return n.role() == ATSPI_ROLE_TEXT && n.has(ATSPI_STATE_EDITABLE); };
    // The popover is a window of its own beside the three named ones. Those are passed over so
    // that an editable field inside them is not mistaken for the speaker's name field.
    auto popover = [&]() -> std::optional<Node> {
        for (const Node& w : driver->windows(app)) {
            if (w.name() == "Murmelode Library" || w.name() == "Murmelode Settings" || w.name() == "Murmelode")
                continue;
            if (auto f = driver->findWhere(w, isField)) return f;
        }
        return std::nullopt;
    };
    waitFor(
        [&] {
            // Looked for before each press, so that a popover that was slow to open is used and
            // the chip is not pressed again.
            if ((field = popover())) return true;
            driver->press(chip, stepTimeout);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return (field = popover()).has_value();
        },
        stepTimeout, "the rename popover of the chip “" + speaker + "”",
        [&] { return "the tree holds:\n" + driver->outline(app); });
    // Climbs from the field to the node just below the application, which is the whole popover.
    // The screenshot then shows all of it, and “Save” is searched for there and not in another
    // window.
    Node box = *field;
    while (box.parent().valid() && box.parent().role() != ATSPI_ROLE_APPLICATION) box = box.parent();
    screenshotNode(box, output / "rename-popover.png");
    driver->type(*field, name);
    driver->press(box, ATSPI_ROLE_PUSH_BUTTON, "Save", stepTimeout);
    driver->waitFor(library, ATSPI_ROLE_PUSH_BUTTON, name, stepTimeout);
}

fs::path RoadTest::exportAsText(const Node& app, const Node& library, const fs::path& file, const std::string& stem) {
    // The Export button opens its menu on a press of the pointer, as a person clicks it.
    Node exportButton = driver->waitFor(library, ATSPI_ROLE_INVALID, "Export", stepTimeout);
    std::optional<Node> asText;
    // Searched from the application down, because the driver adds popup menus to the application's
    // windows and not to the button that opened them.
    auto item = [&] { return driver->find(app, ATSPI_ROLE_MENU_ITEM, "Export as Text (.txt)…"); };
    waitFor(
        [&] {
            if ((asText = item())) return true;
            driver->click(exportButton);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return (asText = item()).has_value();
        },
        stepTimeout, "the menu item “Export as Text (.txt)…” of " + exportButton.describe(),
        [&] { return "the tree holds:\n" + driver->outline(app); });
    // The dialog the item opens runs its own loop: a click, not an action that
    // would wait for the dialog to close.
    driver->click(*asText);
    // Qt's own dialog: its field and buttons are in the program's tree.
    Node fileName = driver->waitForWhere(
        app, [](const Node& n) { return n.role() == ATSPI_ROLE_TEXT && n.name().rfind("File name", 0) == 0; },
        "the save dialog's “File name” field", stepTimeout);
    // Climbs to the dialog, or to the top window if no node on the way has the dialog role, so
    // that “Save” below is pressed in the window that holds the field.
    Node dialog = fileName;
    while (dialog.role() != ATSPI_ROLE_DIALOG && dialog.parent().valid() &&
           dialog.parent().role() != ATSPI_ROLE_APPLICATION)
        dialog = dialog.parent();
    screenshotNode(dialog, output / (stem + ".png"));
    driver->type(fileName, file.string());
    driver->press(dialog, ATSPI_ROLE_PUSH_BUTTON, "Save", stepTimeout);
    waitFor(
        [&] {
            std::error_code ec;
            // On an error file_size() returns the largest possible number, which passes the first
            // test, so the error code has to be checked as well. An empty file is waited out: the
            // program may have created it but not yet written the text.
            return fs::file_size(file, ec) > 0 && !ec;
        },
        stepTimeout, "the exported file " + file.string(), programLog());
    return file;
}

void RoadTest::quitFrom(const Node& window) {
    try {
        driver->press(window, ATSPI_ROLE_PUSH_BUTTON, "Quit", stepTimeout);
    } catch (const RoadFailure& failure) {
        // An idle program may leave before it answers the press; its exit is checked below.
        if (std::string(failure.what()).find("disconnected") == std::string::npos) throw;
    }
    // The exit decides whether quitting worked, also after a press that ended in a lost
    // connection. No exit within 60 s throws, while an exit with a status other than 0 is noted as
    // a failure and lets the test go on.
    auto status = program->waitForExit(60);
    if (!status) throw RoadFailure("the program still runs 60 s after “Quit”\n" + program->log());
    EXPECT_EQ(*status, 0) << program->log();
}

}  // namespace murmelode::test
