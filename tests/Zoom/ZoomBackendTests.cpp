// The Linux backends against the real sound server and X server of scripts/services.
#include "Async/ManualExecutor.h"
#include "Platform/Linux/AtspiAccessibilityTree.h"
#include "Platform/Linux/LinuxZoomEvidence.h"
#include "Platform/Linux/PulseRecordStreamList.h"
#include "Platform/Linux/X11WindowList.h"
#include "Recording/ZoomMonitor.h"
#include "Recording/ZoomMuteObserver.h"
#include "Zoom/ChildProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <thread>

using namespace murmelode;
using murmelode::testing::ChildProcess;
using murmelode::testing::TempFolder;
using namespace std::chrono_literals;

namespace {

// The path of the helper program, set by the build. It is run with "record" or "window", often as
// a copy named "zoom".
const std::string testClient = ZOOM_TEST_CLIENT;

// Checks about every 20 ms and once more after the deadline, so the condition runs at least once
// even with a limit of zero. The limit does not interrupt a condition that itself blocks.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Both parts must hold for the same process: a paused Zoom stream is listed with isRunningInput
// false and does not count.
bool zoomUsesInput(LinuxZoomEvidence& evidence) {
    auto list = evidence.audioInputProcesses();
    return std::any_of(list.begin(), list.end(), [](const AudioInputProcess& p) {
        return p.bundleIdentifier == "us.zoom.xos" && p.isRunningInput;
    });
}

// Polls a monitor on the virtual clock over the real evidence: start plus `later` polls.
bool meetingAfterPolls(const std::shared_ptr<ZoomEvidence>& evidence, int later) {
    // A new executor and monitor for each call, so no state carries over from an earlier check.
    // With later = 1 the clock moves by one pollInterval after start, without real waiting.
    auto exec = std::make_shared<ManualExecutor>();
    auto monitor = ZoomMonitor::create(evidence, exec);
    monitor->start();
    for (int i = 0; i < later; ++i) exec->advanceBy(ZoomMonitor::pollInterval);
    return monitor->isMeetingActive.get();
}

// ---- sound server ----

struct ZoomPulseBackend : ::testing::Test {
    TempFolder folder;
    void SetUp() override { MURMELODE_REQUIRE_SERVICE("MURMELODE_TEST_PULSE"); }
};

// The checks before the recorder starts give the baseline; without them a Zoom stream left on the
// server could make the later ones pass.
TEST_F(ZoomPulseBackend, ACopyOfARecordingClientNamedZoomIsZoomUsingAudioInput) {
    auto evidence = std::make_shared<LinuxZoomEvidence>();
    EXPECT_FALSE(zoomUsesInput(*evidence));
    EXPECT_FALSE(meetingAfterPolls(evidence, 1));

    auto zoom = folder.copyExecutable("/usr/bin/pacat", "zoom");
    // pacat does not end when its input closes, hence false: stop() then sends SIGTERM at once.
    ChildProcess recorder({zoom, "--record", "--device=virtmic", "--latency-msec=20"}, false);
    // Starting the process does not mean its stream exists yet, so wait for the server to list it
    // before polling the monitor.
    ASSERT_TRUE(eventually([&] { return zoomUsesInput(*evidence); }));
    EXPECT_TRUE(meetingAfterPolls(evidence, 1));

    recorder.stop();
    // The server drops the stream some time after the client has gone, so this waits too.
    EXPECT_TRUE(eventually([&] { return !zoomUsesInput(*evidence); }));
}

TEST_F(ZoomPulseBackend, OtherRecordersAndCorkedStreamsAreNotZoomUsingInput) {
    PulseRecordStreamList streams;
    auto pacat = folder.copyExecutable("/usr/bin/pacat", "recorder");
    ChildProcess other({pacat, "--record", "--device=virtmic", "--latency-msec=20"}, false);
    auto zoom = folder.copyExecutable(testClient, "zoom");
    // Keeps the default for readsInput, since otherwise its output would go to /dev/null and
    // waitUntilReady would see no "ready".
    ChildProcess corked({zoom, "record", "--corked", "--device", "virtmic"});
    ASSERT_TRUE(corked.waitUntilReady());

    std::vector<PulseRecordStream> list;
    // The list is captured by reference, so the answer that held both streams is the one examined
    // below.
    ASSERT_TRUE(eventually([&] {
        list = streams.list();
        return std::count_if(list.begin(), list.end(), [&](const PulseRecordStream& s) {
                   return s.pid == other.pid() || s.pid == corked.pid();
               }) == 2;
    }));
    for (const auto& s : list) {
        // Matching by pid leaves out streams that other programs may have on the same server.
        if (s.pid == other.pid()) {
            EXPECT_EQ(s.processBinary, "recorder");
            EXPECT_FALSE(s.corked);
        }
        if (s.pid == corked.pid()) {
            EXPECT_EQ(s.processBinary, "zoom");
            EXPECT_TRUE(s.corked);
        }
    }
    LinuxZoomEvidence evidence;
    auto processes = evidence.audioInputProcesses();
    // The corked client must still be listed, with false for running input. This shows that the
    // check after it fails for the right reason and not because the process was missed.
    EXPECT_NE(std::find(processes.begin(), processes.end(), AudioInputProcess{std::string("us.zoom.xos"), false}),
              processes.end());
    EXPECT_FALSE(zoomUsesInput(evidence));
}

TEST_F(ZoomPulseBackend, TheConnectionComesBackAfterTheServerWasUnreachable) {
    PulseRecordStreamList streams;
    EXPECT_NO_THROW(streams.list());
    // Copied into a string because setenv may invalidate the pointer from getenv. An unset
    // variable is kept as an empty string and unset again below.
    std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    // No socket exists at this path, so connecting fails at once instead of waiting.
    setenv("PULSE_SERVER", ("unix:" + (folder.path() / "nothing").string()).c_str(), 1);
    PulseRecordStreamList unreachable;
    EXPECT_THROW(unreachable.list(), std::runtime_error);
    if (saved.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", saved.c_str(), 1);
    // The same object that just failed must now succeed, so a failed attempt must not be
    // remembered as final.
    EXPECT_NO_THROW(unreachable.list());
}

// A listening socket that never answers stands for a hung server.
class SilentUnixServer {
public:
    // The kernel completes connections to a listening socket up to its backlog without an accept.
    // A client therefore connects, sends its greeting and gets no reply, which a missing socket
    // could not imitate.
    explicit SilentUnixServer(const std::filesystem::path& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) {
            throw std::runtime_error("could not listen");
        }
    }
    ~SilentUnixServer() { close(fd_); }

private:
    int fd_;
};

class SilentTcpServer {
public:
    // On the first free port from 6000 + display, for an X display number.
    SilentTcpServer() {
        // Tries displays 60 to 99, that is ports 6060 to 6099, as X servers listen on 6000 plus
        // the display number. A port in use makes bind fail and the loop moves on with a new
        // socket.
        for (display_ = 60; display_ < 100; ++display_) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(6000 + display_));
            // Loopback only, so other machines cannot connect.
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0) return;
            close(fd_);
        }
        throw std::runtime_error("no free port");
    }
    ~SilentTcpServer() { close(fd_); }
    int display() const { return display_; }

private:
    int fd_ = -1;
    int display_ = 0;
};

// Uses the steady clock, so a change of the system time does not distort the result. Expectations
// inside the callable are counted as usual.
template <typename F>
double secondsTaken(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ZoomHungServers, ASilentSoundServerTimesOut) {
    TempFolder folder;
    // Must listen before the stream list connects; PULSE_SERVER below names the same path.
    SilentUnixServer server(folder.path() / "native");
    std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", ("unix:" + (folder.path() / "native").string()).c_str(), 1);
    PulseRecordStreamList streams(200ms);
    // Measured apart from the check below, so that PULSE_SERVER is restored before the time is
    // judged.
    double taken = secondsTaken([&] { EXPECT_THROW(streams.list(), std::runtime_error); });
    if (saved.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", saved.c_str(), 1);
    // The time-out is 0.2 s, which leaves 0.8 s for a slow machine while still catching a wait
    // without a limit.
    EXPECT_LT(taken, 1.0);
}

TEST(ZoomHungServers, ASilentXServerTimesOut) {
    SilentTcpServer server;
    // The host before the colon makes the X library connect over TCP, where the silent server
    // listens, and not through a local socket.
    X11WindowList windows(200ms, "127.0.0.1:" + std::to_string(server.display()));
    double taken = secondsTaken([&] { EXPECT_THROW(windows.windows(), std::runtime_error); });
    EXPECT_LT(taken, 1.0);
    // Later calls wait for the same attempt instead of starting more.
    auto threads = [] {
        // This folder has one entry for each thread of the process, so the distance is the thread
        // count.
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    // Counted after the first failure, so a thread still waiting in that attempt is already
    // included. If each of the four calls below left another one behind, the count would stay
    // above this.
    auto before = threads();
    for (int i = 0; i < 4; ++i) {
        taken = secondsTaken([&] { EXPECT_THROW(windows.windows(), std::runtime_error); });
        EXPECT_LT(taken, 1.0);
    }
    // A thread that has just ended may still be listed for a moment on a busy machine.
    auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (threads() > before && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(threads(), before);
}

TEST(ZoomHungServers, NoDisplayIsAFailureNotAWait) {
    X11WindowList windows(200ms, std::string());
    EXPECT_THROW(windows.windows(), std::runtime_error);

    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // Unset before the evidence is built, so it cannot pick up the display of the test run.
    unsetenv("DISPLAY");
    LinuxZoomEvidence evidence;
    double taken = secondsTaken([&] { EXPECT_THROW(evidence.onScreenWindows(), std::runtime_error); });
    // EXPECT_THROW does not leave the test when it fails, so the variable is restored for later
    // tests either way.
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_LT(taken, 0.5);
}

// ---- X server ----

struct ZoomX11WindowList : ::testing::Test {
    TempFolder folder;
    // Built with the fixture, before SetUp can skip the test, so constructing it must work without
    // a display.
    X11WindowList list;
    void SetUp() override { MURMELODE_REQUIRE_SERVICE("DISPLAY"); }

    // Asks the server anew on each call and returns a copy, so it can be polled for a window to
    // vanish.
    std::optional<X11Window> find(std::uint32_t id) {
        for (auto& w : list.windows()) {
            if (w.id == id) return w;
        }
        return std::nullopt;
    }
    // The client prints one decimal window id per line before "ready", in the order of its titles.
    // With too few lines, at() throws and the test fails.
    static std::uint32_t id(const std::vector<std::string>& lines, std::size_t i) {
        return static_cast<std::uint32_t>(std::stoul(lines.at(i)));
    }
};

TEST_F(ZoomX11WindowList, WindowsCarryPidTitleGeometryAndVisibility) {
    // Four different numbers, so a mix-up of position and size would show. The title has
    // characters outside ASCII and outside Latin-1.
    ChildProcess client({testClient, "window", "--geometry", "30,40,321,123", "Zoom – Réunion ☎"});
    auto lines = client.waitUntilReady();
    ASSERT_TRUE(lines);
    auto w = find(id(*lines, 0));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pid, client.pid());
    EXPECT_EQ(w->title, "Zoom – Réunion ☎");
    EXPECT_EQ(w->x, 30);
    EXPECT_EQ(w->y, 40);
    EXPECT_EQ(w->width, 321);
    EXPECT_EQ(w->height, 123);
    EXPECT_TRUE(w->viewable);
    EXPECT_TRUE(w->onScreen);

    // An unmapped window is still listed; it differs in its two visibility flags.
    ChildProcess hidden({testClient, "window", "--unmapped", "Hidden"});
    auto hiddenLines = hidden.waitUntilReady();
    ASSERT_TRUE(hiddenLines);
    auto h = find(id(*hiddenLines, 0));
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->viewable);
    EXPECT_FALSE(h->onScreen);

    client.stop();
    // The server destroys a client's windows when its connection closes, which can be shortly
    // after the process has ended.
    EXPECT_TRUE(eventually([&] { return !find(id(*lines, 0)); }));
}

TEST_F(ZoomX11WindowList, FallsBackToTheResourceExtensionPidAndToWmName) {
    ChildProcess client({testClient, "window", "--no-pid", "--wm-name-only", "Réunion"});
    auto lines = client.waitUntilReady();
    ASSERT_TRUE(lines);
    auto w = find(id(*lines, 0));
    ASSERT_TRUE(w);
    // The client set no pid on the window, so this number has to come from the X server's
    // knowledge of the connection.
    EXPECT_EQ(w->pid, client.pid());
    EXPECT_EQ(w->title, "Réunion");  // Latin-1 on the wire
}

// Plays the window manager's part with root properties; removes them at the end.
class FakeWindowManager {
public:
    // Follows the window manager convention: the root names a check window, and that window names
    // itself. A reader can thus tell a live manager from a property left behind.
    FakeWindowManager() {
        c_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        check_ = xcb_generate_id(c_);
        // An input-only window of one pixel outside the screen, not mapped here, so it draws
        // nothing.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, check_, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        setWindows(check_, "_NET_SUPPORTING_WM_CHECK", {check_});
        setWindows(root_, "_NET_SUPPORTING_WM_CHECK", {check_});
        sync();
    }
    // Root properties outlive the connection that set them, so they are deleted here; otherwise
    // later tests would see a stale client list. Deleting one that was not set does no harm.
    ~FakeWindowManager() {
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CURRENT_DESKTOP"}) {
            xcb_delete_property(c_, root_, atom(name));
        }
        // Zero after quit(), which has already destroyed the window.
        if (check_) xcb_destroy_window(c_, check_);
        sync();
        xcb_disconnect(c_);
    }
    void clients(const std::vector<xcb_window_t>& ids) { setWindows(root_, "_NET_CLIENT_LIST", ids); }
    void cardinal(xcb_window_t w, const char* name, std::uint32_t value) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), XCB_ATOM_CARDINAL, 32, 1, &value);
        sync();
    }
    void states(xcb_window_t w, const std::vector<const char*>& names) {
        std::vector<xcb_atom_t> atoms;
        for (auto* n : names) atoms.push_back(atom(n));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        sync();
    }
    // Destroys the check window but leaves the root properties, as a manager that ended without
    // cleaning up would.
    void quit() {
        xcb_destroy_window(c_, check_);
        check_ = 0;
        sync();
    }
    xcb_window_t root() const { return root_; }

private:
    // The 0 asks the server to create the atom if it does not exist yet. The reply is allocated by
    // the library and freed here.
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    void setWindows(xcb_window_t w, const char* name, const std::vector<xcb_window_t>& ids) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(ids.size()), ids.data());
        sync();
    }
    // A round trip: the server handles the requests of a connection in order, so once this reply
    // is back the earlier ones have taken effect and other connections can see them. Without it
    // the window list could read old properties.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_window_t check_;
};

TEST_F(ZoomX11WindowList, WithAWindowManagerItsClientListAndDesktopsCount) {
    ChildProcess client({testClient, "window", "Here", "Elsewhere", "Minimised", "Sticky", "Unlisted"});
    auto lines = client.waitUntilReady();
    ASSERT_TRUE(lines);
    std::vector<xcb_window_t> ids;
    for (std::size_t i = 0; i < 5; ++i) ids.push_back(id(*lines, i));

    FakeWindowManager wm;
    // "Elsewhere" is put before "Here", unlike the order of creation, so the result shows which
    // list was used. "Unlisted" is left out on purpose.
    wm.clients({ids[1], ids[0], ids[2], ids[3]});
    // Desktop 1 is current, so "Here" on 1 is on screen and "Elsewhere" on 0 is not. 0xFFFFFFFF
    // means all desktops, which puts "Sticky" on screen too.
    wm.cardinal(wm.root(), "_NET_CURRENT_DESKTOP", 1);
    wm.cardinal(ids[0], "_NET_WM_DESKTOP", 1);
    wm.cardinal(ids[1], "_NET_WM_DESKTOP", 0);
    wm.cardinal(ids[3], "_NET_WM_DESKTOP", 0xFFFFFFFF);
    // The hidden state comes second, so looking at the first entry alone would miss it.
    wm.states(ids[2], {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN"});

    auto windows = list.windows();
    std::vector<std::string> titles, onScreen;
    for (const auto& w : windows) {
        titles.push_back(w.title.value_or("?"));
        if (w.onScreen) onScreen.push_back(w.title.value_or("?"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Elsewhere", "Here", "Minimised", "Sticky"}));
    EXPECT_EQ(onScreen, (std::vector<std::string>{"Here", "Sticky"}));
    // No window was unmapped, so viewable stays true and onScreen alone reflects the desktops and
    // the hidden state.
    for (const auto& w : windows) EXPECT_TRUE(w.viewable);

    // A client list left behind by a window manager that is gone does not count.
    wm.quit();
    // The list now covers other windows on the server as well, so it is narrowed to the five of
    // this client. "Unlisted" is back and the order is that of creation.
    titles.clear();
    for (const auto& w : list.windows()) {
        if (std::find(ids.begin(), ids.end(), w.id) != ids.end()) titles.push_back(*w.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Here", "Elsewhere", "Minimised", "Sticky", "Unlisted"}));
}

// The window test of the monitor: no Zoom audio runs, so each poll asks for windows.
struct ZoomWindowEvidence : ZoomX11WindowList {
    std::shared_ptr<LinuxZoomEvidence> evidence = std::make_shared<LinuxZoomEvidence>();
    void SetUp() override {
        ZoomX11WindowList::SetUp();
        MURMELODE_REQUIRE_SERVICE("MURMELODE_TEST_PULSE");
        // Running Zoom audio would count as a meeting by itself, and the window tests would then
        // prove nothing about windows.
        ASSERT_FALSE(zoomUsesInput(*evidence));
    }
};

TEST_F(ZoomWindowEvidence, AMeetingTitleInOtherLetterCaseOwnedByZoomCounts) {
    auto zoom = folder.copyExecutable(testClient, "zoom");
    ChildProcess client({zoom, "window", "Zoom", "ZOOM MEETING"});
    ASSERT_TRUE(client.waitUntilReady());
    EXPECT_TRUE(meetingAfterPolls(evidence, 1));
}

// Each client misses in one way: the first has a longer title, the second the right title on an
// unmapped window, the third the right title under a program that is not Zoom.
TEST_F(ZoomWindowEvidence, ANumberedTitleAHiddenWindowAndAnotherOwnerDoNotCount) {
    auto zoom = folder.copyExecutable(testClient, "zoom");
    ChildProcess numbered({zoom, "window", "Zoom Meeting 2"});
    ChildProcess hidden({zoom, "window", "--unmapped", "Zoom Meeting"});
    // Outside the folder of the "zoom" copy, which would make it a program of Zoom's install.
    auto other = folder.copyExecutable(testClient, "elsewhere/notes");
    ChildProcess notZoom({other, "window", "Meeting", "Zoom Meeting"});
    // All three must have their windows before the polls, or the negative result could just mean
    // that they were not there yet.
    ASSERT_TRUE(numbered.waitUntilReady());
    ASSERT_TRUE(hidden.waitUntilReady());
    ASSERT_TRUE(notZoom.waitUntilReady());
    EXPECT_FALSE(meetingAfterPolls(evidence, 3));
}

TEST_F(ZoomWindowEvidence, AZoomWindowWithoutPidIsKnownThroughTheResourceExtension) {
    auto zoom = folder.copyExecutable(testClient, "zoom");
    ChildProcess client({zoom, "window", "--no-pid", "Zoom Meeting"});
    ASSERT_TRUE(client.waitUntilReady());
    // The pid has to be found first, as the owner's identifier follows from its executable.
    EXPECT_TRUE(meetingAfterPolls(evidence, 1));
}

// ---- accessibility ----

TEST(ZoomAccessibilityBus, WithoutAnAccessibilityBusThereIsNoAnswer) {
    MURMELODE_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
    auto tree = std::make_shared<AtspiAccessibilityTree>();
    EXPECT_FALSE(tree->isTrusted());
    // This process stands in as a running Zoom, so the list is not empty and the missing answer
    // has to come from the tree.
    std::vector<RunningApplication> apps = {{static_cast<int>(getpid()), std::string("us.zoom.xos")}};
    EXPECT_EQ(ZoomMuteObserver::readMuteState(*tree, apps), std::nullopt);

    auto exec = std::make_shared<ManualExecutor>();
    auto observer = ZoomMuteObserver::create(
        tree, [apps] { return apps; }, exec);
    // The first call cannot have a result, as the executor has not run yet. The second, after the
    // work is done, shows that the reading itself gave none.
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(observer->isMutedInZoom(), std::nullopt);
    // Runs what the last question may have queued before the observer and the executor go away.
    exec->runUntilIdle();
}

TEST(ZoomAccessibilityBus, WithoutASessionBusNothingIsTrusted) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The bus libraries can fall back to a socket in this folder when the address is unset, so
    // both must go. Neither is restored, so tests that need the session bus have to run earlier in
    // this process.
    setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
    AtspiAccessibilityTree tree;
    EXPECT_FALSE(tree.isTrusted());
}

}  // namespace
