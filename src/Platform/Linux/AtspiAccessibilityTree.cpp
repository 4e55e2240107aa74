#include "Platform/Linux/AtspiAccessibilityTree.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

namespace murmelode {

namespace {

// libatspi keeps process-wide state and is not thread-safe.
std::recursive_mutex& atspiMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, GObjectDeleter>;

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
};

std::optional<std::string> takeString(gchar* s) {
    if (!s) return std::nullopt;
    std::string out(s);
    g_free(s);
    return out;
}

// The library's bus connection, opened once. Its messages are dispatched on a main
// context of our own, drained before each walk, never on the application's.
struct AtspiState {
    bool ready = false;
    GMainContext* context = nullptr;
};

AtspiState& state() {
    static AtspiState s;
    return s;
}

bool ensureInitialised(std::chrono::milliseconds timeout) {
    auto& s = state();
    // The library cannot be started again once it has seen applications (its table
    // of them outlives atspi_exit), so an accessibility bus that is replaced later
    // gives no answers until this process restarts.
    if (s.ready) return true;
    if (atspi_init() != 0) {
        // A start without a bus has seen nothing yet: reset it for the next try.
        atspi_exit();
        return false;
    }
    if (!s.context) s.context = g_main_context_new();
    atspi_set_main_context(s.context);
    // No grace period for starting applications: every call gets the same short limit.
    atspi_set_timeout(static_cast<gint>(timeout.count()), 0);
    s.ready = true;
    return true;
}

void drainEvents() {
    auto& s = state();
    if (!s.context) return;
    for (int i = 0; i < 1000 && g_main_context_iteration(s.context, FALSE); ++i) {
    }
}

// The session bus address without starting anything: no autolaunch.
std::optional<std::string> sessionBusAddress() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) return std::string(env);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return std::nullopt;
    std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    return "unix:path=" + path;
}

class AtspiElement : public AccessibilityElement {
public:
    AtspiElement(AccessiblePtr accessible, bool isApplication)
        : accessible_(std::move(accessible)), isApplication_(isApplication) {}
    ~AtspiElement() override {
        std::lock_guard lock(atspiMutex());
        accessible_.reset();
    }

    std::shared_ptr<AccessibilityElement> menuBar() override {
        if (!isApplication_) return nullptr;
        std::lock_guard lock(atspiMutex());
        // The menu bar sits inside a top-level window: search them breadth first.
        struct Item {
            AccessiblePtr accessible;
            int depth;
        };
        std::deque<Item> queue;
        for (auto& window : childrenOf(accessible_.get())) queue.push_back({std::move(window), 1});
        while (!queue.empty()) {
            auto item = std::move(queue.front());
            queue.pop_front();
            ErrorGuard e;
            if (atspi_accessible_get_role(item.accessible.get(), &e.error) == ATSPI_ROLE_MENU_BAR) {
                return std::make_shared<AtspiElement>(std::move(item.accessible), false);
            }
            if (item.depth >= 3) continue;
            for (auto& child : childrenOf(item.accessible.get())) queue.push_back({std::move(child), item.depth + 1});
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<AccessibilityElement>> children() override {
        std::lock_guard lock(atspiMutex());
        std::vector<std::shared_ptr<AccessibilityElement>> out;
        for (auto& child : childrenOf(accessible_.get())) {
            out.push_back(std::make_shared<AtspiElement>(std::move(child), false));
        }
        return out;
    }

    std::vector<std::shared_ptr<AccessibilityElement>> windows() override {
        if (!isApplication_) return {};
        return children();
    }

    std::optional<std::string> title() override {
        std::lock_guard lock(atspiMutex());
        ErrorGuard e;
        auto name = takeString(atspi_accessible_get_name(accessible_.get(), &e.error));
        if (e.error) return std::nullopt;
        return name;
    }

    std::optional<std::string> description() override {
        std::lock_guard lock(atspiMutex());
        ErrorGuard e;
        auto text = takeString(atspi_accessible_get_description(accessible_.get(), &e.error));
        if (e.error) return std::nullopt;
        return text;
    }

    static std::vector<AccessiblePtr> childrenOf(AtspiAccessible* parent) {
        std::vector<AccessiblePtr> out;
        ErrorGuard e;
        gint count = atspi_accessible_get_child_count(parent, &e.error);
        if (e.error || count <= 0) return out;
        for (gint i = 0; i < count; ++i) {
            ErrorGuard ce;
            AccessiblePtr child(atspi_accessible_get_child_at_index(parent, i, &ce.error));
            if (child && !ce.error) out.push_back(std::move(child));
        }
        return out;
    }

private:
    AccessiblePtr accessible_;
    bool isApplication_;
};

}  // namespace

AtspiAccessibilityTree::AtspiAccessibilityTree(std::chrono::milliseconds timeout) : timeout_(timeout) {}

AtspiAccessibilityTree::~AtspiAccessibilityTree() {
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

GDBusConnection* AtspiAccessibilityTree::sessionBus(const std::string& address) {
    if (bus_ && (g_dbus_connection_is_closed(bus_) || address != busAddress_)) {
        g_object_unref(bus_);
        bus_ = nullptr;
    }
    if (bus_) return bus_;
    ErrorGuard e;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e.error);
    if (!bus_) return nullptr;
    // A bus that goes away must not end this process.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    busAddress_ = address;
    return bus_;
}

bool AtspiAccessibilityTree::isTrusted() {
    auto address = sessionBusAddress();
    if (!address) return false;
    std::lock_guard lock(busMutex_);
    GDBusConnection* bus = sessionBus(*address);
    if (!bus) return false;
    ErrorGuard e;
    // Asking must not start the accessibility bus: without it nothing is trusted.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<gint>(timeout_.count()), nullptr, &e.error);
    bool enabled = false;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) enabled = g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    return enabled;
}

std::shared_ptr<AccessibilityElement> AtspiAccessibilityTree::application(int pid) {
    std::lock_guard lock(atspiMutex());
    if (!ensureInitialised(timeout_)) return nullptr;
    drainEvents();
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    for (auto& app : AtspiElement::childrenOf(desktop.get())) {
        ErrorGuard e;
        guint appPid = atspi_accessible_get_process_id(app.get(), &e.error);
        if (e.error || static_cast<int>(appPid) != pid) continue;
        // Read every value afresh: nothing keeps a cache of it up to date.
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(app.get());
        return std::make_shared<AtspiElement>(std::move(app), true);
    }
    return nullptr;
}

}  // namespace murmelode
