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

std::optional<fs::path> recordingFolder(const fs::path& library) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library, ec)) {
        if (fs::is_regular_file(entry.path() / "recording.json", ec)) return entry.path();
    }
    return std::nullopt;
}

std::string stringField(const nlohmann::json& json, const std::string& key) {
    return json.is_object() && json.contains(key) && json[key].is_string() ? json[key].get<std::string>() : "";
}

std::size_t distinctImages(const std::vector<fs::path>& files) {
    std::set<std::string> seen;
    for (const auto& file : files) seen.insert(readText(file));
    return seen.size();
}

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
            if (difference > 60) ++ink;
        }
    }
    return ink;
}

void RoadTest::SetUp() {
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
    driver = desktop.driver.get();
    notificationServer = std::make_unique<FakeNotificationServer>(bus->address(), QStringList{"body"});
    ASSERT_TRUE(notificationServer->isRegistered());
    output = testOutputFolder();
}

void RoadTest::TearDown() {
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
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    // No desktop's platform theme: the file dialogs are Qt's own, in the program's
    // accessibility tree, not a portal's or another toolkit's.
    for (const char* name : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GTK_USE_PORTAL"})
        env.erase(name);
    env["QT_QPA_PLATFORM"] = "xcb";
    program = std::make_unique<ProgramProcess>(MURMELODE_PROGRAM, env, output / "program.log");
}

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

std::unique_ptr<ProgramProcess> RoadTest::speakIntoTheMicrophone(const ProgramHome& home, const std::string& voice,
                                                                 const std::string& words) {
    auto speech = home.root() / "speech.wav";
    ProgramProcess say("espeak-ng", home.environment(), output / "espeak.log",
                       {"-v", voice, "-s", "150", "-w", speech.string(), words});
    if (say.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("espeak-ng failed: " + say.log());
    auto repeated = home.root() / "speech-repeated.wav";
    ProgramProcess sox("sox", home.environment(), output / "sox.log",
                       {"-R", speech.string(), repeated.string(), "repeat", "20"});
    if (sox.waitForExit(30) != std::optional<int>(0)) throw RoadFailure("sox failed: " + sox.log());
    return std::make_unique<ProgramProcess>(
        "paplay", home.environment(), output / "paplay.log",
        std::vector<std::string>{"--device=mic", "--latency-msec=20", repeated.string()});
}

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

void RoadTest::waitForState(const fs::path& folder, const std::string& what,
                            const std::function<bool(const nlohmann::json&)>& condition, double seconds) {
    waitFor([&] { return condition(readJson(folder / "recording.json")); }, seconds, what, [&] {
        return "recording.json: " + readJson(folder / "recording.json").dump() + "\n" + programLog()();
    });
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
            atspi_accessible_clear_cache(app.get());
            for (const Node& window : driver->windows(app)) {
                if (window.name() == title && window.showing()) found = window;
            }
            return found.has_value();
        },
        seconds, "the window “" + title + "”", [&] {
            std::string shown = "the application's windows:";
            for (const Node& window : driver->windows(app))
                shown += " " + window.describe() + (window.showing() ? "" : " (hidden)");
            return shown;
        });
    return *found;
}

std::vector<fs::path> RoadTest::screenshotsOf(const Node& node, const std::string& stem, int count, int intervalMs) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(output / (stem + "-" + std::to_string(i) + ".png"));
        screenshotNode(node, files.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return files;
}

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

}  // namespace murmelode::test
