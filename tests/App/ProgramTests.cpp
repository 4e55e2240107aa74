#include "AtSpiProbe.h"
#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "ProgramHarness.h"
#include "support/QtTestApp.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace murmelode;
using namespace murmelode::test;
namespace fs = std::filesystem;

namespace {

// Under the sanitizers the program takes a few seconds to start.
constexpr double startTimeout = 60;

// Tries the condition every 50 ms. It is tested before the deadline is looked at, so it runs at
// least once even for a wait of zero, and a success found just after the deadline still counts. A
// condition that blocks, such as a bus call, can stretch the wait beyond `seconds`.
template <typename F>
bool eventually(F condition, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Gives an empty string when the file cannot be opened, so pollers can search the text of a record
// that has not been written yet and simply find no match.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a tray host shows for a menu label: "_" marks the next character as the
// mnemonic and "__" is a literal underscore.
QString shown(const QString& label) {
    QString out;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // Steps over the marker so that the character after it is copied as it is: "_Quit" gives
        // "Quit" and "a__b" gives "a_b". An underscore at the very end has nothing to mark and is
        // kept.
        if (label[i] == u'_' && i + 1 < label.size()) ++i;
        out += label[i];
    }
    return out;
}

// The fixture outlives the locals of a test body, so a program still running there is killed
// before its bus and the X connection go. Within a test the fakes are declared before the program
// for the same reason: locals are destroyed in reverse order, and the program leaves first.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        // Taken before the first launch and the first window probe, and kept until the test is
        // over, so the server has a client that stays throughout.
        xHold = std::make_unique<X11ServerHold>();
        ASSERT_TRUE(xHold->isConnected()) << "the X server refused a connection";
        // QtDBus needs an application object for its connections.
        test::qtTestApp("offscreen");
        bus = std::make_unique<PrivateBus>();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use `bus`
        // and `xHold` without a check.
        ASSERT_TRUE(bus->isRunning()) << "dbus-daemon could not be started";
    }

    // Replaces the session bus of the inherited environment with the private one, so the program
    // meets the test's fakes and not the services of the desktop the tests run on. The map is a
    // copy; a test can add variables of its own before it starts the program.
    std::map<std::string, std::string> environmentFor(const ProgramHome& home) {
        auto env = home.environment();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address().toStdString();
        return env;
    }

    // For tests that need no further variables. Programs sharing one home take different log
    // names, which keeps their output apart in the failure messages.
    std::unique_ptr<ProgramProcess> launch(const ProgramHome& home, const std::string& logName) {
        return std::make_unique<ProgramProcess>(MURMELODE_PROGRAM, environmentFor(home), home.root() / logName);
    }

    std::unique_ptr<X11ServerHold> xHold;
    std::unique_ptr<PrivateBus> bus;
};

// No tray watcher is put on the bus here, and that is what makes the program open its window by
// itself. The other tests start a FakeStatusNotifierWatcher first and find the program in the
// tray.
TEST_F(ProgramTest, WithoutATrayTheMenuOpensInAWindowAndSigtermEndsAnIdleProgramAtOnce) {
    AtSpiProbe accessibility(bus->address());
    ASSERT_TRUE(accessibility.isRegistered());
    ProgramHome home;
    auto env = environmentFor(home);
    // Makes Qt build its accessibility bridge without first being told that an assistive tool is
    // active; the probe needs the program's objects to be announced.
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    auto program = std::make_unique<ProgramProcess>(MURMELODE_PROGRAM, env, home.root() / "program.log");
    ASSERT_TRUE(eventually([] { return x11WindowShown("Murmelode"); }, startTimeout)) << program->log();
    // The controller started up before: the library folder is there.
    EXPECT_TRUE(fs::is_directory(home.library()));
    // The window holds the menu-bar window's content.
    EXPECT_TRUE(accessibility.waitFor("Record In-Person Meeting", 30).has_value()) << program->log();
    EXPECT_TRUE(accessibility.waitFor("Quit", 10).has_value()) << program->log();

    auto begun = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    // Waits longer than the 10 seconds allowed below, so a slow exit still yields a status and a
    // log and fails on the time alone. Status 0 also shows that the program handled the signal:
    // ended by the signal itself, it would be reported as -15.
    auto status = program->waitForExit(30);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
    EXPECT_FALSE(x11WindowShown("Murmelode"));
}

// The tray menu's Quit ends the program. On a busy machine the item was seen to
// register again under a new bus name (its first one gone) and the menu to be
// re-exported under new ids: a lookup or click that fails, or a click that ends
// nothing, is made again on the newest registration as it is then, until the
// program leaves. A click can also end the program before its answer is sent, so
// a click without an answer may still have been the one: the program's log says
// which way it left.
void quitThroughTheTray(FakeStatusNotifierWatcher& watcher, ProgramProcess& program, const QString& busAddress) {
    std::optional<int> quitStatus;
    int clicks = 0;
    QString lastError;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!quitStatus && std::chrono::steady_clock::now() < deadline) {
        bool clicked = false;
        auto items = watcher.items();
        for (auto it = items.rbegin(); it != items.rend() && !clicked; ++it) {
            DBusMenuClient menu(busAddress, *it);
            auto quit = menu.find("Quit");
            clicked = quit && menu.click(quit->id);
            if (!clicked) lastError = *it + QStringLiteral(": ") + menu.lastError();
        }
        if (clicked) {
            ++clicks;
            quitStatus = program.waitForExit(10);
        } else {
            quitStatus = program.waitForExit(0.3);
        }
    }
    ASSERT_TRUE(quitStatus.has_value()) << clicks << " clicks, " << watcher.items().size()
                                        << " registrations, the program "
                                        << (program.isRunning()
                                                ? std::string("still running")
                                                : "ended with status " +
                                                      std::to_string(program.waitForExit(0).value_or(999)))
                                        << "; last error: " << lastError.toStdString() << "\n"
                                        << program.log();
    EXPECT_EQ(*quitStatus, 0) << program.log();
    EXPECT_NE(program.log().find("quitting from the tray menu"), std::string::npos)
        << "the program left, but not through the tray's Quit\n"
        << program.log();
}

TEST_F(ProgramTest, ASecondLaunchMakesTheRunningOneReopenAndExitsZero) {
    FakeStatusNotifierWatcher watcher(bus->address());
    ASSERT_TRUE(watcher.isRegistered());
    ProgramHome home;
    auto first = launch(home, "first.log");
    auto item = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << first->log();
    // In the tray: no window of its own at launch.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(x11WindowShown("Murmelode"));

    auto second = launch(home, "second.log");
    auto status = second->waitForExit(startTimeout);
    ASSERT_TRUE(status.has_value()) << second->log();
    EXPECT_EQ(*status, 0) << second->log();
    EXPECT_TRUE(first->isRunning());
    // The reopen opens the library window.
    EXPECT_TRUE(eventually([] { return x11WindowShown("Murmelode Library"); }, 15)) << first->log();

    // Another launch while it is shown changes nothing but still exits 0.
    auto third = launch(home, "third.log");
    EXPECT_EQ(third->waitForExit(startTimeout), std::optional<int>(0)) << third->log();

    quitThroughTheTray(watcher, *first, bus->address());
}

// Takes the program through a whole recording: the idle menu and icon are noted, the menu starts a
// microphone recording, and SIGTERM arrives while it runs. The exit has to wait for the save, so
// the final file, the "ready" record and the notification are checked only after the process has
// gone.
TEST_F(ProgramTest, SigtermWhileRecordingExitsOnlyAfterTheFinalMediaFileExists) {
    const char* pulse = std::getenv("MURMELODE_TEST_PULSE");
    if (!pulse || std::string(pulse) != "1") {
        // Where the services are expected, a missing sound server is a failure, so that the test
        // cannot drop out unnoticed; elsewhere it is skipped. Both macros return from the test
        // body.
        if (servicesExpected()) FAIL() << "The test sound server is not running.";
        GTEST_SKIP() << "No test sound server (MURMELODE_TEST_PULSE is unset).";
    }
    FakeStatusNotifierWatcher watcher(bus->address());
    FakeNotificationServer notifications(bus->address(), {"body"});
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(notifications.isRegistered());
    // No transcription: the quit waits for saving only.
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}});
    auto program = launch(home, "program.log");
    auto item = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << program->log();

    DBusMenuClient menu(bus->address(), *item);
    std::vector<DBusMenuClient::Entry> entries;
    // The menu may not be filled yet when the item registers. `entries` keeps the read that
    // satisfied the wait, and the checks below work on that one snapshot.
    ASSERT_TRUE(eventually(
        [&] {
            entries = menu.entries();
            return entries.size() >= 5;
        },
        20));
    std::vector<QString> labels;
    for (const auto& e : entries) {
        if (!e.separator) labels.push_back(shown(e.label));
    }
    // "&&" in the menu text shows as one "&" on the host (a single one would vanish).
    EXPECT_EQ(labels, (std::vector<QString>{"Record Zoom Meeting", "Record Mac Audio", "Record In-Person Meeting",
                                            "Stop & Save", "Quit"}));
    auto stop =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return shown(e.label) == "Stop & Save"; });
    ASSERT_NE(stop, entries.end());
    EXPECT_FALSE(stop->enabled);
    // The polls during the recording look the entry up by this id, so they also rely on the menu
    // keeping its ids while the enabled state changes.
    int stopId = stop->id;

    // Something to hear in the microphone.
    auto tone = home.root() / "tone.wav";
    writeSineWav(tone, 30, 440);
    // Runs alongside the recording and is not waited for; the destructor kills it if it is still
    // playing when the test ends.
    ProgramProcess player("paplay", home.environment(), home.root() / "paplay.log",
                          {"--device=mic", "--latency-msec=20", tone.string()});

    // Idle: the app glyph, and no time in the tooltip.
    EXPECT_EQ(menu.toolTipTitle(), QStringLiteral("Murmelode"));
    // Kept for comparison with the icon during the recording. It must not be empty, or any icon
    // read later would count as a changed one.
    QByteArray idleIcon = menu.iconPixmaps();
    EXPECT_FALSE(idleIcon.isEmpty());

    auto record = menu.find("Record In-Person Meeting");
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(menu.click(record->id));

    fs::path folder;
    // With an error code the iterator does not throw while the library is missing; the loop then
    // has no entries and the poll goes on. A size above zero shows that sound is being written,
    // not just that the file was created.
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(home.library(), ec)) {
                auto track = entry.path() / "Source" / "microphone.m4a";
                if (fs::exists(track, ec) && fs::file_size(track, ec) > 0) {
                    folder = entry.path();
                    return true;
                }
            }
            return false;
        },
        30))
        << "no microphone track\n"
        << program->log();
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& e : menu.entries()) {
                if (e.id == stopId) return e.enabled;
            }
            return false;
        },
        10));
    // Recording: another icon, and the running time in the tooltip.
    QString tip;
    EXPECT_TRUE(eventually(
        [&] {
            tip = menu.toolTipTitle();
            // Accepts 0:01 to 0:09. At 0:00 the clock has not been seen to move, and 0:10 no
            // longer fits the prefix, so this poll has to come soon after the recording starts.
            return tip.startsWith(QStringLiteral("Murmelode · 0:0")) && tip != QStringLiteral("Murmelode · 0:00");
        },
        15))
        << tip.toStdString();
    EXPECT_NE(menu.iconPixmaps(), idleIcon);
    // Lets some more sound in before the program is told to end.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // The saved file carries the name of its folder: a folder "A" gets "A/A.m4a". That it is
    // missing before the signal shows that the shutdown itself produced it.
    auto finalFile = folder / (folder.filename().string() + ".m4a");
    ASSERT_FALSE(fs::exists(finalFile));
    program->signal(SIGTERM);
    // Far longer than for an idle program, as the exit now includes finishing and saving the
    // recording.
    auto status = program->waitForExit(120);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM\n" << program->log();
    EXPECT_EQ(*status, 0) << program->log();

    // By the time the process is gone the recording is saved.
    ASSERT_TRUE(fs::exists(finalFile)) << program->log();
    EXPECT_GT(fs::file_size(finalFile), 1000u);
    auto record_json = readFile(folder / "recording.json");
    // A plain text search, so it depends on the record being written with exactly one space after
    // the colon. The quote before "state" keeps it from matching "transcriptState".
    EXPECT_NE(record_json.find("\"state\": \"ready\""), std::string::npos) << record_json;
    // The last notification got out before the program left.
    bool saved = false;
    // Other notifications may be in the list, so they are passed over. Without the flag a missing
    // "Recording saved" would go unnoticed, since the loop would then check nothing.
    for (const auto& n : notifications.notifications()) {
        if (n.summary != "Recording saved") continue;
        saved = true;
        // The desktop shows it as the installed program's.
        EXPECT_EQ(n.appIcon, "com.murmelode.Murmelode");
        EXPECT_EQ(n.hints.value("desktop-entry").toString(), "com.murmelode.Murmelode");
    }
    EXPECT_TRUE(saved);
}

// Records synthetic speech and waits for its transcript, with no provider set. The settings are
// given as JSON text, which is why the language has quotes of its own while the booleans have
// none.
TEST_F(ProgramTest, ASavedRecordingIsTranscribedOnTheDeviceByDefault) {
    const char* pulse = std::getenv("MURMELODE_TEST_PULSE");
    if (!pulse || std::string(pulse) != "1") {
        if (servicesExpected()) FAIL() << "The test sound server is not running.";
        GTEST_SKIP() << "No test sound server (MURMELODE_TEST_PULSE is unset).";
    }
    FakeStatusNotifierWatcher watcher(bus->address());
    FakeNotificationServer notifications(bus->address(), {"body"});
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(notifications.isRegistered());
    // The provider is left at its default: the on-device engine.
    ProgramHome home({{"autoTranscribe", "true"}, {"language", "\"english\""}, {"driveSyncEnabled", "false"}});
    auto env = environmentFor(home);
    env["LANG"] = "en_US.UTF-8";
    ProgramProcess program(MURMELODE_PROGRAM, env, home.root() / "program.log");
    auto item = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << program.log();
    DBusMenuClient menu(bus->address(), *item);
    ASSERT_TRUE(eventually([&] { return menu.find("Record In-Person Meeting").has_value(); }, 20));

    auto speech = home.root() / "speech.wav";
    {
        // The sentence is written to a file before the recording starts, so the time the synthesis
        // takes does not end up in the recording.
        ProgramProcess say("espeak-ng", home.environment(), home.root() / "espeak.log",
                           {"-v", "en-us", "-s", "150", "-w", speech.string(),
                            "hello there, this is a short test of the meeting recorder"});
        ASSERT_EQ(say.waitForExit(30), std::optional<int>(0)) << say.log();
    }

    ASSERT_TRUE(menu.click(menu.find("Record In-Person Meeting")->id));
    fs::path folder;
    // The speech is played only once the track has data; played earlier, its first words could be
    // missing from the recording.
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(home.library(), ec)) {
                auto track = entry.path() / "Source" / "microphone.m4a";
                if (fs::exists(track, ec) && fs::file_size(track, ec) > 0) {
                    folder = entry.path();
                    return true;
                }
            }
            return false;
        },
        30))
        << "no microphone track\n"
        << program.log();
    {
        ProgramProcess player("paplay", home.environment(), home.root() / "paplay.log",
                              {"--device=mic", "--latency-msec=20", speech.string()});
        // Waiting for the player to end means the whole sentence has been played before the
        // recording is stopped. Only the end is required here, not a particular status.
        ASSERT_TRUE(player.waitForExit(30).has_value());
    }
    // Gives the last of the sound time to get through to the recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::optional<DBusMenuClient::Entry> stop;
    // Waits until the entry is enabled as well as present, and keeps a copy of it for the click.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& e : menu.entries())
                if (shown(e.label) == "Stop & Save" && e.enabled) stop = e;
            return stop.has_value();
        },
        10));
    ASSERT_TRUE(menu.click(stop->id));

    // Without a recogniser the on-device engine would refuse at once.
    std::string record;
    // Either final state ends the wait, so a failed transcription is reported at once by the check
    // below and not after two minutes. `record` holds the last text read, for the messages.
    ASSERT_TRUE(eventually(
        [&] {
            record = readFile(folder / "recording.json");
            return record.find("\"transcriptState\": \"done\"") != std::string::npos ||
                   record.find("\"transcriptState\": \"failed\"") != std::string::npos;
        },
        120))
        << record << "\n"
        << program.log();
    EXPECT_NE(record.find("\"transcriptState\": \"done\""), std::string::npos) << record;
    // Polled separately, as the notification need not have arrived by the time the record says
    // "done".
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& n : notifications.notifications())
                if (n.summary == "Transcript ready") return true;
            return false;
        },
        10));
    EXPECT_TRUE(fs::exists(folder / "Transcript.txt"));

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(60), std::optional<int>(0)) << program.log();
}

// The tray item's activation, as a tray host sends it on a click.
bool activateTrayItem(const QString& busAddress, const QString& service) {
    auto connection = QDBusConnection::connectToBus(busAddress, QStringLiteral("tray-host-click"));
    auto message =
        QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    // The x and y of the click on the screen. They have to be ints, because a D-Bus method is
    // called with the signature it declares, here two 32-bit integers.
    message.setArguments({640, 0});
    // Blocks for up to 5 seconds. An error reply or a timeout is not a ReplyMessage, so both come
    // back as false.
    auto reply = connection.call(message, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The folder of the first recording whose record reads `state`.
std::optional<fs::path> recordingInState(const fs::path& library, const std::string& state) {
    // A missing library gives no entries, and a folder without a record reads as empty text and
    // does not match. Directory order is unspecified, so the result is definite only while at most
    // one recording is in that state, as in the test below.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(library, ec)) {
        auto record = readFile(entry.path() / "recording.json");
        if (record.find("\"state\": \"" + state + "\"") != std::string::npos) return entry.path();
    }
    return std::nullopt;
}

TEST_F(ProgramTest, TheTrayOpensTheMenuBarWindowWhoseButtonsRecordAndSave) {
    const char* pulse = std::getenv("MURMELODE_TEST_PULSE");
    if (!pulse || std::string(pulse) != "1") {
        if (servicesExpected()) FAIL() << "The test sound server is not running.";
        GTEST_SKIP() << "No test sound server (MURMELODE_TEST_PULSE is unset).";
    }
    FakeStatusNotifierWatcher watcher(bus->address());
    FakeNotificationServer notifications(bus->address(), {"body"});
    AtSpiProbe accessibility(bus->address());
    ASSERT_TRUE(watcher.isRegistered());
    ASSERT_TRUE(accessibility.isRegistered());
    ProgramHome home({{"autoTranscribe", "false"}, {"driveSyncEnabled", "false"}});
    auto env = environmentFor(home);
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    ProgramProcess program(MURMELODE_PROGRAM, env, home.root() / "program.log");
    auto item = watcher.waitForItem(startTimeout);
    ASSERT_TRUE(item.has_value()) << "no tray item registered\n" << program.log();

    // The right-click menu is still there for hosts that never activate.
    DBusMenuClient menu(bus->address(), *item);
    ASSERT_TRUE(eventually([&] { return menu.find("Record In-Person Meeting").has_value(); }, 20)) << program.log();

    // A click on the tray item opens the window with the record options.
    ASSERT_TRUE(activateTrayItem(bus->address(), *item)) << program.log();
    auto record = accessibility.waitFor("Record In-Person Meeting", 30);
    ASSERT_TRUE(record.has_value()) << "the menu-bar window's record option never showed (" << accessibility.announced()
                                    << " objects announced)\n"
                                    << program.log();
    EXPECT_TRUE(x11WindowShown("Murmelode"));

    auto tone = home.root() / "tone.wav";
    writeSineWav(tone, 30, 440);
    ProgramProcess player("paplay", home.environment(), home.root() / "paplay.log",
                          {"--device=mic", "--latency-msec=20", tone.string()});

    ASSERT_TRUE(accessibility.press(*record)) << program.log();
    std::optional<fs::path> folder;
    ASSERT_TRUE(eventually([&] { return (folder = recordingInState(home.library(), "recording")).has_value(); }, 30))
        << "no recording started\n"
        << program.log();

    // The live card's "Stop & Save" saves it.
    auto stop = accessibility.waitFor("Stop & Save", 30);
    ASSERT_TRUE(stop.has_value()) << program.log();
    ASSERT_TRUE(eventually([&] { return fs::exists(*folder / "Source" / "microphone.m4a"); }, 30)) << program.log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(accessibility.press(*stop)) << program.log();
    EXPECT_TRUE(eventually([&] { return recordingInState(home.library(), "ready") == folder; }, 90))
        << readFile(*folder / "recording.json") << program.log();

    // Idle again: the window offers the record options, and the tray menu's
    // "Stop & Save" is disabled once more.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& e : menu.entries())
                if (shown(e.label) == "Stop & Save") return !e.enabled;
            return false;
        },
        20));
    EXPECT_TRUE(eventually([&] { return accessibility.isShowing(*record); }, 20)) << program.log();

    // Settings opened on the permissions tab show that tab.
    auto fix = accessibility.waitForButton("Fix", 5);
    if (fix) {
        ASSERT_TRUE(accessibility.press(*fix));
    } else {
        // Every permission granted here: the header's button opens the settings
        // window, whose Permissions tab is then chosen.
        auto settings = accessibility.waitForButton("Settings", 10);
        ASSERT_TRUE(settings.has_value()) << program.log();
        ASSERT_TRUE(accessibility.press(*settings));
        auto tab = accessibility.waitForButton("Permissions", 30);
        ASSERT_TRUE(tab.has_value()) << program.log();
        ASSERT_TRUE(accessibility.press(*tab));
    }
    EXPECT_TRUE(eventually([] { return x11WindowShown("Murmelode Settings"); }, 30)) << program.log();
    auto tab = accessibility.waitForButton("Permissions", 30);
    ASSERT_TRUE(tab.has_value()) << program.log();
    EXPECT_TRUE(eventually([&] { return accessibility.isChecked(*tab); }, 10));

    // The right-click menu's Quit ends the program.
    quitThroughTheTray(watcher, program, bus->address());
}

}  // namespace
