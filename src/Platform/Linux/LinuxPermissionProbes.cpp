/*
 * Answers whether the desktop services that the program depends on can be used, by trying each one
 * briefly. The microphone probe drives a private PulseAudio loop against a deadline, the screen
 * probe opens an X connection, and the accessibility and notification probes make blocking D-Bus
 * calls through openBus() and call(). The speech probe only looks for files. A service that is
 * absent, fails or times out gives false and no reason. The probes share only the options, which
 * they read and never change.
 */
#include "Platform/Linux/LinuxPermissionProbes.h"

#include <gio/gio.h>
#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace murmelode {

namespace {

using Clock = std::chrono::steady_clock;

struct MainloopDeleter {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
// Disconnecting comes before the reference is dropped. The mainloop must still exist at this
// point, so the context is declared after it and destroyed first.
struct ContextDeleter {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
// Cancelling keeps the callback from running later with a pointer to a listing that is gone.
struct OperationDeleter {
    void operator()(pa_operation* o) const {
        pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};
struct XcbDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct SourceListing {
    std::vector<LinuxPermissionProbes::SourceEntry> sources;
    bool done = false;
};

// Called once per source with eol 0, then once more with a nonzero eol at the end or on an error.
// Both endings set done, so the waiting loop stops; after an error the list holds just what had
// arrived.
void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<SourceListing*>(userdata);
    if (eol != 0 || !info) {
        listing->done = true;
        return;
    }
    listing->sources.push_back({info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
}

// Runs one turn of the loop, waiting no later than `deadline`; false once it
// passed or the loop failed.
bool turn(pa_mainloop* loop, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // A negative timeout would make the poll wait without limit, so a passed deadline has to end
    // here.
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

int milliseconds(std::chrono::milliseconds timeout) { return static_cast<int>(timeout.count()); }

// Opens a private connection, not GLib's shared one, so each probe can drop its own without
// touching another's. Returns null when there is no address or the connection fails.
BusPtr openBus(const std::optional<std::string>& address) {
    auto where = address ? address : LinuxPermissionProbes::sessionBusAddress();
    if (!where) return nullptr;
    GError* raw = nullptr;
    BusPtr bus(g_dbus_connection_new_for_address_sync(
        where->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    // Takes over the error only to free it; callers see just the null pointer.
    ErrorPtr error(raw);
    return bus;
}

// Makes one blocking call and returns null on an error, a timeout or a reply whose type differs
// from replyType, so callers may unpack the reply without checking its outer type. A floating
// parameters value is consumed by the call and must not be freed by the caller.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* replyType, GDBusCallFlags flags,
                std::chrono::milliseconds timeout) {
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                 G_VARIANT_TYPE(replyType), flags, milliseconds(timeout), nullptr,
                                                 &raw));
    ErrorPtr error(raw);
    return reply;
}

}  // namespace

LinuxPermissionProbes::LinuxPermissionProbes() : LinuxPermissionProbes(Options{}) {}
LinuxPermissionProbes::LinuxPermissionProbes(Options options) : options_(std::move(options)) {}

bool LinuxPermissionProbes::hasCaptureSource(const std::vector<SourceEntry>& sources) {
    for (const auto& source : sources)
        if (!source.isMonitor) return true;
    return false;
}

std::optional<std::string> LinuxPermissionProbes::sessionBusAddress() {
    // An empty variable counts as unset and falls through to the socket.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
    std::error_code ec;
    if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
    // Some characters have a meaning in a D-Bus address, so the path is escaped: a space becomes
    // "%20".
    std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), &g_free);
    return std::string("unix:path=") + escaped.get();
}

bool LinuxPermissionProbes::microphoneAvailable() {
    // One deadline covers both connecting and listing: with 2000 ms, a connection that takes 1500
    // leaves 500 for the sources.
    const auto deadline = Clock::now() + options_.timeout;
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) return false;
    std::unique_ptr<pa_context, ContextDeleter> context(pa_context_new(pa_mainloop_get_api(loop.get()), "Murmelode"));
    if (!context) return false;
    const char* server = options_.pulseServer ? options_.pulseServer->c_str() : nullptr;
    // NOAUTOSPAWN keeps the probe from starting a sound server. The call only begins connecting;
    // the loop below carries it through.
    if (pa_context_connect(context.get(), server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
        const auto state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return false;
        if (!turn(loop.get(), deadline)) return false;
    }
    // Declared before the operation, so on an early return the operation is cancelled while the
    // listing still exists.
    SourceListing listing;
    std::unique_ptr<pa_operation, OperationDeleter> operation(
        pa_context_get_source_info_list(context.get(), sourceInfo, &listing));
    if (!operation) return false;
    while (!listing.done) {
        // If the server goes away while listing, the final callback may never come, so the state
        // is tested on each turn.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()))) return false;
        if (!turn(loop.get(), deadline)) return false;
    }
    return hasCaptureSource(listing.sources);
}

bool LinuxPermissionProbes::screenCaptureAvailable() {
    std::string display;
    if (options_.display) {
        display = *options_.display;
    } else if (const char* env = std::getenv("DISPLAY")) {
        display = env;
    }
    // Without an X display (a Wayland-only session) there is nothing this program can record.
    if (display.empty()) return false;
    std::unique_ptr<xcb_connection_t, XcbDeleter> connection(xcb_connect(display.c_str(), nullptr));
    // xcb_connect reports failure through an error state on the object it returns, so a non-null
    // pointer alone does not prove that the display opened.
    return connection && xcb_connection_has_error(connection.get()) == 0;
}

// Asks without auto-start, so that looking at the state does not itself start the accessibility
// service; no answer counts as off.
bool LinuxPermissionProbes::accessibilityEnabled() {
    auto bus = openBus(options_.busAddress);
    if (!bus) return false;
    auto reply = call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), "(v)", G_DBUS_CALL_FLAGS_NO_AUTO_START,
                      options_.timeout);
    if (!reply) return false;
    VariantPtr value;
    {
        GVariant* inner = nullptr;
        // Unpacking the variant gives a new reference, which value then owns.
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
    }
    // The reply type only promises some variant, so the content is checked to be a boolean before
    // it is read.
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

// Best effort: failures are dropped, and a caller that needs the outcome has to ask
// accessibilityEnabled() again. Unlike that probe, this call lets the bus start the service.
void LinuxPermissionProbes::enableAccessibility() {
    auto bus = openBus(options_.busAddress);
    if (!bus) return;
    call(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
         g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), "()",
         G_DBUS_CALL_FLAGS_NONE, options_.timeout);
}

bool LinuxPermissionProbes::notificationServerAvailable() {
    auto bus = openBus(options_.busAddress);
    if (!bus) return false;
    constexpr const char* name = "org.freedesktop.Notifications";
    // The bus itself answers this, so the notification server is neither started nor contacted.
    auto owned = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", name), "(b)", G_DBUS_CALL_FLAGS_NONE, options_.timeout);
    if (owned) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        if (has) return true;
    }
    // A server the bus starts on the first notification counts as well.
    auto activatable = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "ListActivatableNames", nullptr, "(as)", G_DBUS_CALL_FLAGS_NONE, options_.timeout);
    if (!activatable) return false;
    // The reply is a tuple holding one array of strings; child 0 is that array.
    VariantPtr names(g_variant_get_child_value(activatable.get(), 0));
    const gsize count = g_variant_n_children(names.get());
    for (gsize i = 0; i < count; ++i) {
        const gchar* entry = nullptr;
        // "&s" borrows the text from names, so entry must not be freed or outlive it.
        g_variant_get_child(names.get(), i, "&s", &entry);
        if (entry && std::string_view(entry) == name) return true;
    }
    return false;
}

// All three files must be present, as a partial installation counts as none. Passing ec turns a
// missing folder or a denied access into false instead of an exception.
bool LinuxPermissionProbes::speechModelInstalled() {
    const auto folder = options_.speechModelRoot / "en-us";
    std::error_code ec;
    return std::filesystem::is_regular_file(folder / "en-us" / "mdef", ec) &&
           std::filesystem::is_regular_file(folder / "en-us.lm.bin", ec) &&
           std::filesystem::is_regular_file(folder / "cmudict-en-us.dict", ec);
}

}  // namespace murmelode
