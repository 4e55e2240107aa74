/*
 * Runs a dbus-daemon in a temporary folder and puts names and objects on it from a second thread.
 * PrivateBus writes the configuration, spawns the daemon and reads its address from a pipe, and
 * its destructor ends the process before deleting the folder. FakeBusServices connects to that
 * address on a worker thread that runs a GLib main loop. Its methods send jobs to that loop
 * through runOn and block until the answer is there, so they work only between the constructor's
 * wait and the destructor's join.
 */
#include "Integration/PrivateBus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

extern char** environ;

namespace murmelode::test {

namespace fs = std::filesystem;

bool PrivateBus::daemonInstalled() { return std::system("command -v dbus-daemon >/dev/null 2>&1") == 0; }

PrivateBus::PrivateBus() {
    std::string tmpl = (fs::temp_directory_path() / "murmelode-bus-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real name afterwards. On
    // failure folder_ stays empty and the destructor deletes nothing.
    if (!::mkdtemp(tmpl.data())) return;
    folder_ = tmpl;
    serviceFolder_ = folder_ / "services";
    fs::create_directories(serviceFolder_);
    const fs::path config = folder_ / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n"
                          << "  <listen>unix:dir=" << folder_.string() << "</listen>\n"
                          << "  <servicedir>" << serviceFolder_.string() << "</servicedir>\n"
                          << "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string configArgument = "--config-file=" + config.string();
    // The pointers lead into configArgument, which must live until the spawn call returns. With
    // --nofork the daemon stays the spawned process, so pid_ is the one to signal and wait for.
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                            const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        // A failed spawn leaves pid_ unspecified, and the destructor signals whatever is above
        // zero.
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The address may arrive in pieces, and the 5000 ms apply to each wait, not to the whole loop.
    // The parent's write end is closed by now, so a daemon that exits early gives end of file and
    // ends the loop at once.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Without a full line address_ stays empty, which is how callers see a failed start.
    if (auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
}

PrivateBus::~PrivateBus() {
    // kill with -1 would signal every process the user may signal, so a bus that never started
    // must not get here.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure it has gone before its folder is deleted.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// Uses a short-lived connection of its own and waits for the daemon's reply, so a successful
// reload is done on return. Failures are silent.
void PrivateBus::reloadConfig() {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
}

// Shared by the test's thread and the worker. The worker holds its own reference, and
// registrations is touched only there.
struct FakeBusServices::State {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    // Atomic because D-Bus property calls reach it on the worker while the test reads it directly.
    std::atomic<bool> accessibilityEnabled{false};
    std::vector<guint> registrations;
};

namespace {

constexpr const char* statusInterface =
    "<node><interface name='org.a11y.Status'>"
    "<property name='IsEnabled' type='b' access='readwrite'/>"
    "<property name='ScreenReaderEnabled' type='b' access='readwrite'/>"
    "</interface></node>";

// Only IsEnabled is backed by the flag; the other property reads as false whatever was written to
// it.
GVariant* getStatus(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                    gpointer userData) {
    auto* enabled = static_cast<std::atomic<bool>*>(userData);
    if (std::string_view(property) == "IsEnabled") return g_variant_new_boolean(enabled->load());
    return g_variant_new_boolean(FALSE);
}

gboolean setStatus(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GVariant* value,
                   GError**, gpointer userData) {
    auto* enabled = static_cast<std::atomic<bool>*>(userData);
    if (std::string_view(property) == "IsEnabled") enabled->store(g_variant_get_boolean(value));
    return TRUE;
}

const GDBusInterfaceVTable statusVTable{nullptr, getStatus, setStatus, {}};

// Runs `job` on the context's thread and waits for it.
template <typename R>
R runOn(GMainContext* context, std::function<R()> job) {
    struct Call {
        std::function<R()> job;
        std::promise<R> result;
    };
    // The context deletes the call once the job has run, which may be before the invoke below
    // returns. The future is therefore taken first, and call is not touched afterwards.
    auto* call = new Call{std::move(job), {}};
    auto future = call->result.get_future();
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->result.set_value(c->job());
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    return future.get();
}

}  // namespace

FakeBusServices::FakeBusServices(const std::string& address) : state_(std::make_shared<State>()) {
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([state = state_, address, &ready] {
        // GDBus delivers an object's calls in the context that is the thread default when it is
        // registered, so this comes before the connection and any registration.
        g_main_context_push_thread_default(state->context);
        state->bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Signalled even when the connection failed, or the constructor would wait forever. bus is
        // then null and the jobs return false.
        ready.set_value();
        g_main_loop_run(state->loop);
        for (guint id : state->registrations) g_dbus_connection_unregister_object(state->bus, id);
        if (state->bus) {
            g_dbus_connection_close_sync(state->bus, nullptr, nullptr);
            g_object_unref(state->bus);
        }
        g_main_context_pop_thread_default(state->context);
    });
    started.wait();
}

FakeBusServices::~FakeBusServices() {
    // The quit is posted to the context because a direct call made before g_main_loop_run starts
    // would be lost.
    g_main_context_invoke(
        state_->context,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        state_->loop);
    // The worker uses the loop and context until it ends, so the join comes before they are
    // released.
    thread_.join();
    if (state_->node) g_dbus_node_info_unref(state_->node);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

bool FakeBusServices::ownName(const std::string& name) {
    auto state = state_;
    return runOn<bool>(state->context, [state, name] {
        if (!state->bus) return false;
        GVariant* reply =
            g_dbus_connection_call_sync(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        // Any other reply code counts as failure, so asking again for a name this connection
        // already owns gives false.
        return result == 1;
    });
}

bool FakeBusServices::serveAccessibilityBus(bool enabled) {
    state_->accessibilityEnabled = enabled;
    auto state = state_;
    const bool registered = runOn<bool>(state->context, [state] {
        if (!state->bus) return false;
        state->node = g_dbus_node_info_new_for_xml(statusInterface, nullptr);
        // The callbacks get a pointer into State, which stays valid because the worker unregisters
        // the object before dropping its reference.
        const guint id =
            g_dbus_connection_register_object(state->bus, "/org/a11y/bus", state->node->interfaces[0], &statusVTable,
                                              &state->accessibilityEnabled, nullptr, nullptr);
        if (id == 0) return false;
        state->registrations.push_back(id);
        return true;
    });
    // The name is requested last, so a client that sees it finds the object already served. A
    // failed registration skips the request.
    return registered && ownName("org.a11y.Bus");
}

bool FakeBusServices::accessibilityEnabled() const { return state_->accessibilityEnabled; }

}  // namespace murmelode::test
