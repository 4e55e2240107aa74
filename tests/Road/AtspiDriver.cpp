/*
 * Tests drive another program from outside here, through its accessibility tree, its tray item on
 * D-Bus and the X display. An AccessibilityBus starts the launcher and obtains a bus address; an
 * AtspiDriver connects libatspi to such an address, finds the application by process ID, then
 * searches and operates its tree as Node values. No main loop runs, so methods that wait or look
 * at announced windows pump the default GLib context themselves, which fills the driver's event
 * lists. Failures surface as RoadFailure, except in AccessibilityBus, which records them in
 * problem_. Screenshots and window raising go straight to the X server and need no driver.
 */
#include "Road/AtspiDriver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

namespace murmelode::test {

namespace fs = std::filesystem;

namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// Gives back one GObject reference. The libatspi getters wrapped this way hand the caller a
// reference of its own, so it is dropped on each way out of a method, including a throw.
struct UnrefDeleter {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, UnrefDeleter>;

// Takes a gchar* result and the GError of a call: the text, empty on failure.
std::string take(gchar* text, GError* error) {
    // The message is dropped, and the caller's error pointer is stale after this. A caller that
    // loops has to set it back to nullptr before its next libatspi call, because GLib expects an
    // empty error on entry.
    if (error) g_error_free(error);
    if (!text) return {};
    std::string out(text);
    g_free(text);
    return out;
}

std::string inQuotes(const std::string& text) { return "“" + text + "”"; }

}  // namespace

// Polls about every 100 ms until the condition holds. The condition is tested before the deadline,
// so it runs at least once even with zero seconds, and success on a late last try still counts. A
// slow condition can overrun the limit, since time is checked between tries and never during one.
// The detail callback runs just once, on failure, so it may be expensive.
void waitFor(const std::function<bool()>& condition, double seconds, const std::string& what,
             const std::function<std::string()>& detail) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // What libatspi has received meanwhile (registry and tree events).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (condition()) return;
        if (std::chrono::steady_clock::now() > deadline) {
            std::ostringstream message;
            message << "waited " << seconds << " s for " << what;
            if (detail) message << "\n" << detail();
            throw RoadFailure(message.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// ---- AccessibilityBus ----

AccessibilityBus::AccessibilityBus(const QString& sessionBusAddress, double seconds) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBusAddress.toLocal8Bit().constData(), 1);
        // Without a display it writes no bus address onto the shared X server's root
        // window, where other programs would find it after this test.
        ::unsetenv("DISPLAY");
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        // Gone with the test, even when it crashes: nothing is left holding its output.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Standard output and error are redirected so that the launcher and what it starts do not
        // write into the test's output or keep its pipe open.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execl("/usr/libexec/at-spi-bus-launcher", "at-spi-bus-launcher", "--launch-immediately",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) {
        problem_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    // Stored before the bus is asked for anything, so the destructor ends the launcher even when
    // the steps below fail.
    pid_ = pid;
    // Qt keeps D-Bus connections in a process-wide table by name, and connecting under a name in
    // use returns the existing connection. The counter gives each object its own: a11y-setup-1,
    // then a11y-setup-2.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("a11y-setup-%1").arg(++counter);
    {
        // This handle lives in an inner block so that it is gone before disconnectFromBus runs
        // below; Qt closes a connection only when no QDBusConnection refers to it any more.
        auto bus = QDBusConnection::connectToBus(sessionBusAddress, name);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The launcher needs a moment to claim its name on the bus, so an error reply counts as
        // "not yet" and is retried. One call may block for up to 2 s, so the loop can end that
        // much after the deadline.
        while (address_.empty() && std::chrono::steady_clock::now() < deadline) {
            auto call = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
            auto reply = bus.call(call, QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                address_ = reply.arguments().at(0).toString().toStdString();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (address_.empty()) {
            problem_ = "at-spi-bus-launcher did not answer on the session bus";
        } else {
            auto set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
            // Properties.Set expects interface, property name and a variant. The QDBusVariant
            // wrapper makes the last argument travel as a variant; a bare true would be sent as a
            // boolean and not fit the signature.
            set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
                << QVariant::fromValue(QDBusVariant(true));
            auto reply = bus.call(set, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage) {
                problem_ = "cannot switch accessibility on: " + reply.errorMessage().toStdString();
                // An address without accessibility switched on is of no use to a caller, so it is
                // withdrawn and problem_ tells why.
                address_.clear();
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
}

AccessibilityBus::~AccessibilityBus() {
    // The guard matters beyond the failed fork: kill with 0 or a negative number addresses whole
    // groups of processes. Waiting afterwards reaps the child, so no zombie stays behind while the
    // test program goes on.
    if (pid_ > 0) {
        // The launcher ends the bus daemon it started.
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// ---- Node ----

Node::Node(AtspiAccessible* adopted) : accessible_(adopted) {}
// Copies share one libatspi object and each holds its own reference. The constructor from a raw
// pointer, by contrast, takes over the caller's reference without adding one, so a borrowed
// pointer must be referenced before it is passed in.
Node::Node(const Node& other) : accessible_(other.accessible_) {
    if (accessible_) g_object_ref(accessible_);
}
Node& Node::operator=(const Node& other) {
    if (this != &other) {
        // Reference the new object before releasing the old one: two different Nodes may hold the
        // same object, and the other order could drop its last reference in between.
        if (other.accessible_) g_object_ref(other.accessible_);
        if (accessible_) g_object_unref(accessible_);
        accessible_ = other.accessible_;
    }
    return *this;
}
Node::~Node() {
    if (accessible_) g_object_unref(accessible_);
}

std::string Node::name() const {
    if (!accessible_) return {};
    GError* error = nullptr;
    return take(atspi_accessible_get_name(accessible_, &error), error);
}

// An empty node and a failed call both give ATSPI_ROLE_INVALID, so a caller cannot tell them
// apart. An application that vanishes during a search thus simply matches no concrete role.
AtspiRole Node::role() const {
    if (!accessible_) return ATSPI_ROLE_INVALID;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible_, &error);
    if (error) {
        g_error_free(error);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

// The fixed word for an empty node keeps describe() readable in failure messages. A failed call
// gives an empty string instead.
std::string Node::roleName() const {
    if (!accessible_) return "gone";
    GError* error = nullptr;
    return take(atspi_accessible_get_role_name(accessible_, &error), error);
}

// Asks the application for the count, then for one child after the other. The tree may change
// between these calls, so children that fail or come back null are left out; the result can be
// shorter than the count, and a position in it is not necessarily the child's index.
std::vector<Node> Node::children() const {
    std::vector<Node> out;
    if (!accessible_) return out;
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(accessible_, &error);
    if (error) {
        g_error_free(error);
        return out;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, &error);
        if (error) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        // The returned reference passes to the new Node, so nothing is released here.
        if (child) out.emplace_back(child);
    }
    return out;
}

// Gives an empty Node at the top of the tree as well as on failure; callers climbing the tree have
// to test valid() before they go on.
Node Node::parent() const {
    if (!accessible_) return {};
    GError* error = nullptr;
    AtspiAccessible* up = atspi_accessible_get_parent(accessible_, &error);
    if (error) {
        g_error_free(error);
        return {};
    }
    return Node(up);
}

// The state set is fetched anew on each call. A node that is empty or has no state set counts as
// lacking the state, so "not showing" can also mean "no longer there".
bool Node::has(AtspiStateType state) const {
    if (!accessible_) return false;
    GObjectPtr<AtspiStateSet> set(atspi_accessible_get_state_set(accessible_));
    return set && atspi_state_set_contains(set.get(), state);
}

// No value means that the node has no text interface or that reading failed; an empty string means
// a text that is really empty. The end offset -1 asks for everything up to the end.
std::optional<std::string> Node::text() const {
    if (!accessible_) return std::nullopt;
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible_));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    gchar* content = atspi_text_get_text(text.get(), 0, -1, &error);
    if (error) {
        g_error_free(error);
        g_free(content);
        return std::nullopt;
    }
    return take(content, nullptr);
}

// The position in the result is the action's index in the application, which press() relies on. A
// name that cannot be read is therefore kept as an empty string: skipping it would shift all later
// entries and trigger the wrong action.
std::vector<std::string> Node::actions() const {
    std::vector<std::string> out;
    if (!accessible_) return out;
    GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(accessible_));
    if (!action) return out;
    GError* error = nullptr;
    gint count = atspi_action_get_n_actions(action.get(), &error);
    if (error) {
        g_error_free(error);
        return out;
    }
    for (gint i = 0; i < count; ++i) {
        out.push_back(take(atspi_action_get_action_name(action.get(), i, &error), error));
        error = nullptr;
    }
    return out;
}

// Holds x, y, width and height in that order, in screen and not window coordinates, so the values
// can be used directly for clicking and for cutting out of the root window.
std::optional<std::array<int, 4>> Node::extents() const {
    if (!accessible_) return std::nullopt;
    GObjectPtr<AtspiComponent> component(atspi_accessible_get_component_iface(accessible_));
    if (!component) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* rect = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error);
    if (error) {
        g_error_free(error);
        g_free(rect);
        return std::nullopt;
    }
    if (!rect) return std::nullopt;
    std::array<int, 4> out{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return out;
}

std::string Node::description() const {
    if (!accessible_) return {};
    GError* error = nullptr;
    return take(atspi_accessible_get_description(accessible_, &error), error);
}

std::string Node::describe() const { return roleName() + " " + inQuotes(name()); }

// ---- AtspiDriver ----

AtspiDriver::AtspiDriver(const std::string& accessibilityBusAddress, double callSeconds) {
    // libatspi keeps its connection in process-wide state, so the flag is never reset: a second
    // driver is refused even after the first is destroyed. It is set only after a successful
    // start, so a failed attempt does not block another one.
    static bool initialised = false;
    if (initialised) throw RoadFailure("one accessibility driver per test program");
    ::setenv("AT_SPI_BUS_ADDRESS", accessibilityBusAddress.c_str(), 1);
    // The address has to be in the environment by now, as libatspi looks it up while connecting.
    // atspi_init returns 0 on success and 1 when it was already initialised; larger values are
    // errors.
    if (atspi_init() > 1) throw RoadFailure("libatspi could not connect to " + accessibilityBusAddress);
    initialised = true;
    // Under the sanitizers the program answers slowly.
    int ms = static_cast<int>(callSeconds * 1000);
    // The limit is given in seconds and passed in milliseconds, 2.5 becoming 2500, both for
    // ordinary calls and for the longer grace libatspi grants applications that are starting.
    atspi_set_timeout(ms, ms);
    // The listener keeps the raw this pointer, so the driver must stay at its address until the
    // destructor has deregistered the same three event types.
    listener_ = atspi_event_listener_new(&AtspiDriver::announced, this, nullptr);
    for (const char* type : {"object:state-changed:showing", "window:activate", "window:create"}) {
        GError* error = nullptr;
        atspi_event_listener_register(listener_, type, &error);
        if (error) g_error_free(error);
    }
}

AtspiDriver::~AtspiDriver() {
    if (listener_) {
        for (const char* type : {"object:state-changed:showing", "window:activate", "window:create"})
            atspi_event_listener_deregister(listener_, type, nullptr);
        g_object_unref(listener_);
    }
}

// Runs inside libatspi whenever events are dispatched, and owns the event it gets. It feeds two
// lists: announcedShowing_ takes the exact object that became visible, for wasShown(), and shown_
// takes the window around the event's source, for windows().
void AtspiDriver::announced(AtspiEvent* event, void* self) {
    auto* driver = static_cast<AtspiDriver*>(self);
    // A non-zero detail1 means that the state was gained; the same event with 0 reports that the
    // object was hidden. The source gets an extra reference because freeing the event below
    // releases the event's own.
    if (event->source && event->detail1 && event->type && std::strcmp(event->type, "object:state-changed:showing") == 0)
        driver->announcedShowing_.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    if (event->source) {
        // Up to the object just below the application: the window it is in.
        Node top(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
        // For a label in a panel in a frame, top moves from label to panel to frame and stops
        // there, since the next parent is the application. The limit ends the climb should the
        // parents form a cycle.
        for (int depth = 0; depth < 40; ++depth) {
            Node up = top.parent();
            if (!up.valid() || up.role() == ATSPI_ROLE_APPLICATION || up.role() == ATSPI_ROLE_DESKTOP_FRAME) break;
            top = up;
        }
        // Compared by object pointer. The list holds references, so an address in it cannot be
        // reused for another object while the entry exists. When the source is the application
        // itself, top is no window and is not recorded.
        bool known = false;
        for (const Node& n : driver->shown_) known = known || n.get() == top.get();
        if (!known && top.role() != ATSPI_ROLE_APPLICATION) driver->shown_.push_back(top);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Answers whether the node was announced as showing since the last forgetShown(), not whether it
// is visible now, so it also catches something that appeared and vanished between two looks at the
// tree. Waiting events are taken in first, or a recent one would be missed.
bool AtspiDriver::wasShown(const Node& node) const {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    for (const Node& n : announcedShowing_)
        if (n.get() == node.get()) return true;
    return false;
}

void AtspiDriver::forgetShown() {
    // Events already queued belong to the time before this call. Taking them in before clearing
    // keeps them from turning up as new in the next wasShown().
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    announcedShowing_.clear();
}

// Joins the children the application lists with windows known only from events, in that order and
// without duplicates. If the application's process ID cannot be read, the announced ones cannot be
// assigned to it and only the listed children are returned.
std::vector<Node> AtspiDriver::windows(const Node& app) const {
    // Events that arrived meanwhile.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::vector<Node> out = app.children();
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(app.get(), &error);
    if (error) {
        g_error_free(error);
        return out;
    }
    // A copy: every call into the application may deliver events that add to the list.
    const std::vector<Node> seen = shown_;
    for (const Node& window : seen) {
        bool listed = false;
        for (const Node& n : out) listed = listed || n.get() == window.get();
        if (listed) continue;
        guint owner = atspi_accessible_get_process_id(window.get(), &error);
        if (error) {
            g_error_free(error);
            error = nullptr;
            continue;
        }
        // shown_ collects windows of all applications on this bus and never forgets them. The
        // process ID picks out this application's, and the showing test drops those closed or
        // hidden since.
        if (owner == pid && window.showing()) out.push_back(window);
    }
    return out;
}

// Recognises the application by process ID, as names need not be unique or set yet during startup.
// It throws after the given time, and the message lists what is registered, which tells a program
// that never registered from a wrong process ID.
Node AtspiDriver::waitForApplication(int pid, double seconds) {
    Node found;
    auto look = [&] {
        Node desktop(atspi_get_desktop(0));
        // Its list of applications would otherwise stay as first read: the events
        // that update it need a main loop this driver does not run.
        atspi_accessible_set_cache_mask(desktop.get(), ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(desktop.get());
        for (const Node& app : desktop.children()) {
            GError* error = nullptr;
            guint owner = atspi_accessible_get_process_id(app.get(), &error);
            if (error) {
                g_error_free(error);
                continue;
            }
            if (static_cast<int>(owner) == pid) {
                // Every read asks the application again: the tree changes under us.
                atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
                found = app;
                return true;
            }
        }
        return false;
    };
    test::waitFor(look, seconds, "the application of process " + std::to_string(pid) + " in the accessibility registry",
                  [] {
                      std::string seen = "registered applications:";
                      Node desktop(atspi_get_desktop(0));
                      for (const Node& app : desktop.children()) seen += " " + inQuotes(app.name());
                      return seen;
                  });
    return found;
}

// Visits a node before its children and returns true as soon as a visit does, which ends the whole
// search. Depth starts at 0: only when the walk begins at an application are its windows taken
// from windows(), so that announced ones are included.
bool AtspiDriver::walk(const Node& node, const std::function<bool(const Node&)>& visit, int depth) const {
    // Qt's trees are shallow; a cycle or a runaway table stops here.
    if (depth > 40) return false;
    if (visit(node)) return true;
    for (const Node& child : depth == 0 && node.role() == ATSPI_ROLE_APPLICATION ? windows(node) : node.children()) {
        if (walk(child, visit, depth + 1)) return true;
    }
    return false;
}

// Returns the first match in tree order. ATSPI_ROLE_INVALID as the role means any role, and the
// name has to match exactly. A hidden node is not returned, but the walk still goes on into its
// children.
std::optional<Node> AtspiDriver::find(const Node& root, AtspiRole role, const std::string& name) const {
    std::optional<Node> found;
    atspi_accessible_clear_cache(root.get());
    walk(
        root,
        [&](const Node& node) {
            if (role != ATSPI_ROLE_INVALID && node.role() != role) return false;
            if (node.name() != name || !node.showing()) return false;
            found = node;
            return true;
        },
        0);
    return found;
}

Node AtspiDriver::waitFor(const Node& root, AtspiRole role, const std::string& name, double seconds) const {
    std::optional<Node> found;
    std::string what =
        (role == ATSPI_ROLE_INVALID ? std::string("a node") : "a " + take(atspi_role_get_name(role), nullptr)) +
        " named " + inQuotes(name);
    // The qualified name is needed because the member function hides the free one. The condition
    // stores its result as it tests it, and a timeout throws, so found holds a value when the line
    // below reads it.
    test::waitFor([&] { return (found = find(root, role, name)).has_value(); }, seconds, what,
                  [&] { return "the tree holds:\n" + outline(root); });
    return *found;
}

// Waits until the node is enabled, then looks up the action by name and calls it by its index; the
// first of several equal names is used. When no name matches, the exception lists those the node
// has.
void AtspiDriver::press(const Node& node, double seconds, const std::string& action) const {
    test::waitFor([&] { return node.enabled(); }, seconds, node.describe() + " to be enabled");
    GObjectPtr<AtspiAction> actions(atspi_accessible_get_action_iface(node.get()));
    if (!actions) throw RoadFailure(node.describe() + " has no actions");
    auto names = node.actions();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != action) continue;
        GError* error = nullptr;
        gboolean done = atspi_action_do_action(actions.get(), static_cast<gint>(i), &error);
        // The message is copied out before the error that owns it is freed.
        std::string problem = error ? error->message : "";
        if (error) g_error_free(error);
        if (!done) throw RoadFailure("pressing " + node.describe() + " failed: " + problem);
        return;
    }
    std::string known;
    for (const auto& n : names) known += " " + inQuotes(n);
    throw RoadFailure(node.describe() + " has no action " + inQuotes(action) + "; it has:" + known);
}

void AtspiDriver::press(const Node& root, AtspiRole role, const std::string& name, double seconds) const {
    auto started = std::chrono::steady_clock::now();
    Node node = waitFor(root, role, name, seconds);
    // Finding and enabling share one time limit. With 10 s given and 4 s spent on finding, 6 s are
    // left; with 9.8 s spent, the minimum of 1 s applies, so the total may slightly exceed the
    // limit.
    double left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    press(node, std::max(left, 1.0));
}

// Replaces the whole contents through the accessibility interface: earlier text is gone, and no
// key strokes are sent. Code in the application that reacts to keys is not exercised this way.
void AtspiDriver::type(const Node& field, const std::string& text) const {
    GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(field.get()));
    if (!editable) throw RoadFailure(field.describe() + " is not an editable text");
    GError* error = nullptr;
    gboolean done = atspi_editable_text_set_text_contents(editable.get(), text.c_str(), &error);
    std::string problem = error ? error->message : "";
    if (error) g_error_free(error);
    if (!done) throw RoadFailure("typing into " + field.describe() + " failed: " + problem);
}

// Aims at the centre: a box at 100, 200 of 50 by 20 gives 125, 210. An empty box is refused,
// because its centre would be a point outside the node.
void AtspiDriver::click(const Node& node) const {
    auto box = node.extents();
    if (!box || (*box)[2] <= 0 || (*box)[3] <= 0) throw RoadFailure(node.describe() + " has no place on the screen");
    clickScreenAt((*box)[0] + (*box)[2] / 2, (*box)[1] + (*box)[3] / 2);
}

// Like find(), but with a free condition. The showing test comes first, so match is called only
// with nodes that are visible at that moment.
std::optional<Node> AtspiDriver::findWhere(const Node& root, const std::function<bool(const Node&)>& match) const {
    std::optional<Node> found;
    atspi_accessible_clear_cache(root.get());
    walk(
        root,
        [&](const Node& node) {
            if (!node.showing() || !match(node)) return false;
            found = node;
            return true;
        },
        0);
    return found;
}

Node AtspiDriver::waitForWhere(const Node& root, const std::function<bool(const Node&)>& match, const std::string& what,
                               double seconds) const {
    std::optional<Node> found;
    test::waitFor([&] { return (found = findWhere(root, match)).has_value(); }, seconds, what,
                  [&] { return "the tree holds:\n" + outline(root); });
    return *found;
}

// Follows the same path and depth limit as walk(), but also lists hidden and disabled nodes and
// marks them. After a timeout this shows whether the wanted node was missing or merely not
// showing. It makes several calls per node, so it is meant for failures.
std::string AtspiDriver::outline(const Node& root) const {
    std::string out;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const Node&, int)> add = [&](const Node& node, int depth) {
        if (depth > 40) return;
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + node.describe() +
               (node.showing() ? "" : " (hidden)") + (node.enabled() ? "" : " (disabled)") + "\n";
        for (const Node& child : depth == 0 && node.role() == ATSPI_ROLE_APPLICATION ? windows(node) : node.children())
            add(child, depth + 1);
    };
    add(root, 0);
    return out;
}

// ---- TrayItem ----

namespace {
std::atomic<int> trayCounter{0};
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
}  // namespace

// The connection is kept under its name in Qt's table and looked up again for each call. A
// connection that could not be made is not reported here; it shows as a failed reply on first use.
TrayItem::TrayItem(const QString& busAddress, QString service)
    : connectionName_(QStringLiteral("road-tray-%1").arg(++trayCounter)), service_(std::move(service)) {
    QDBusConnection::connectToBus(busAddress, connectionName_);
}

TrayItem::~TrayItem() { QDBusConnection::disconnectFromBus(connectionName_); }

// Blocks until the application answers, for at most 20 s. A timeout and an error reply both end in
// the same exception, so a normal return means that the item has handled the method.
void TrayItem::call(const QString& method, int x, int y) {
    auto message = QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                                  QString::fromLatin1(itemInterface), method);
    message << x << y;
    auto reply = QDBusConnection(connectionName_).call(message, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw RoadFailure("the tray item's " + method.toStdString() + " failed: " + reply.errorMessage().toStdString());
    }
}

void TrayItem::activate(int x, int y) { call(QStringLiteral("Activate"), x, y); }
void TrayItem::contextMenu(int x, int y) { call(QStringLiteral("ContextMenu"), x, y); }

QVariant TrayItem::property(const QString& name) {
    auto message =
        QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QString::fromLatin1(itemInterface) << name;
    auto reply = QDBusConnection(connectionName_).call(message, QDBus::Block, 20000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw RoadFailure("reading the tray item's " + name.toStdString() +
                          " failed: " + reply.errorMessage().toStdString());
    }
    // Properties.Get wraps the value in a D-Bus variant; this takes it out, so callers get the
    // plain value.
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

// ---- screenshots ----

namespace {

// Holds one X connection for the length of a scope, to the server named by DISPLAY. The screen
// pointer leads into the connection's own data and is valid only as long as it is open. Pass it by
// reference: a copy would disconnect a second time.
struct Display {
    Display() {
        connection = xcb_connect(nullptr, nullptr);
        if (!connection || xcb_connection_has_error(connection)) {
            // The destructor does not run when a constructor throws, so the connection is closed
            // by hand here.
            if (connection) xcb_disconnect(connection);
            throw RoadFailure("cannot open the X display for a screenshot");
        }
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~Display() { xcb_disconnect(connection); }
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

// The length is counted in units of four bytes, so at most 4096 bytes are read and a longer value
// is cut. An absent property gives an empty string, the same as a failed request. The value has no
// terminating zero, hence the explicit length.
std::string property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (!reply) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t out = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return out;
}

// Asks the server for the pixels and writes them as PNG, throwing instead of leaving a test
// without its picture. The region has to lie within the drawable: for one reaching beyond the root
// window the server returns an error and no image.
void saveRegion(Display& display, xcb_drawable_t drawable, int x, int y, int width, int height, const fs::path& file) {
    if (width <= 0 || height <= 0) throw RoadFailure("nothing to take a screenshot of for " + file.string());
    xcb_generic_error_t* error = nullptr;
    auto* image = xcb_get_image_reply(
        display.connection,
        xcb_get_image(display.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        &error);
    std::free(error);
    if (!image) throw RoadFailure("the X server gave no image for " + file.string());
    // Xvfb's 24-bit visual: 32 bits per pixel, blue first in memory, as QImage's RGB32.
    const int bytes = xcb_get_image_data_length(image);
    // Checked before the buffer is read as four bytes per pixel: 100 by 50 needs 20000 bytes.
    // Another depth or a shorter reply would give wrong colours or a read past the end.
    if (image->depth != 24 || bytes < width * height * 4) {
        std::free(image);
        throw RoadFailure("unexpected X image format for " + file.string());
    }
    // QImage only wraps the reply's memory here and does not own it, so the reply must not be
    // freed until the picture is saved.
    QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
    fs::create_directories(file.parent_path());
    bool saved = picture.copy().save(QString::fromStdString(file.string()), "PNG");
    std::free(image);
    if (!saved) throw RoadFailure("cannot write " + file.string());
}

}  // namespace

namespace {

// The mapped top-level window titled `title`, the topmost when there are several.
xcb_window_t mappedWindow(Display& display, const std::string& title) {
    auto* c = display.connection;
    xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    // Lists the direct children of the root window only, in stacking order from bottom to top.
    // That is why the loop below runs backwards: the first hit is the topmost.
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, display.screen->root), nullptr);
    if (!tree) throw RoadFailure("cannot list the X server's windows");
    // Points into the reply, so tree is freed only after the loop.
    xcb_window_t* children = xcb_query_tree_children(tree);
    int count = xcb_query_tree_children_length(tree);
    std::optional<xcb_window_t> found;
    std::string seen;
    for (int i = count - 1; i >= 0 && !found; --i) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (!viewable) continue;
        std::string name = property(c, children[i], netName);
        // Fallback for windows that set only the older title property.
        if (name.empty()) name = property(c, children[i], XCB_ATOM_WM_NAME);
        if (name == title) found = children[i];
        // Collected for the exception, so a wrong title can be compared with those on the screen.
        if (!name.empty()) seen += " " + inQuotes(name);
    }
    std::free(tree);
    if (!found) throw RoadFailure("no mapped window titled " + inQuotes(title) + "; shown:" + seen);
    return *found;
}

}  // namespace

void raiseWindow(const std::string& title) {
    Display display;
    xcb_window_t window = mappedWindow(display, title);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    // xcb only queues this request and sends no reply to it. The question for the input focus
    // below serves as the flush and the wait, since the server handles requests in order.
    xcb_configure_window(display.connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // Round trip: raised once this returns.
    std::free(xcb_get_input_focus_reply(display.connection, xcb_get_input_focus(display.connection), nullptr));
}

// Whatever covers the window is in the picture too, so call raiseWindow() first if others may lie
// above it. A window reaching past the screen's edge ends in an exception, as the region is not
// trimmed.
void screenshotWindow(const std::string& title, const fs::path& file) {
    Display display;
    auto* c = display.connection;
    xcb_window_t found = mappedWindow(display, title);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, found), nullptr);
    if (!geometry) throw RoadFailure("the window " + inQuotes(title) + " went away");
    // The position is relative to the parent, which is the root window for the windows
    // mappedWindow() returns, so it can be used as a place on the screen.
    int width = geometry->width, height = geometry->height, x = geometry->x, y = geometry->y;
    std::free(geometry);
    // Taken from the root window: what is on the screen there, as a person sees it.
    saveRegion(display, display.screen->root, x, y, width, height, file);
}

void screenshotNode(const Node& node, const fs::path& file) {
    auto rect = node.extents();
    if (!rect) throw RoadFailure(node.describe() + " has no place on the screen");
    Display display;
    int sw = display.screen->width_in_pixels, sh = display.screen->height_in_pixels;
    int x = std::clamp((*rect)[0], 0, sw), y = std::clamp((*rect)[1], 0, sh);
    // Trims at the right and bottom edges: on a screen 1920 wide, a node at x 1900 with width 200
    // keeps 20 pixels. One that starts beyond the right edge gets x 1920 and width 0, which
    // saveRegion() refuses.
    int w = std::min((*rect)[2], sw - x), h = std::min((*rect)[3], sh - y);
    saveRegion(display, display.screen->root, x, y, w, h, file);
}

void screenshotScreen(const fs::path& file) {
    Display display;
    saveRegion(display, display.screen->root, 0, 0, display.screen->width_in_pixels, display.screen->height_in_pixels,
               file);
}

// An unset and an empty variable both lead to road-output in the current folder. Within a running
// test, a subfolder such as Suite.Name keeps the tests' files apart; outside of one, the root
// folder itself is returned. The folder exists when this returns.
fs::path testOutputFolder() {
    const char* configured = std::getenv("MURMELODE_TEST_OUTPUT_DIR");
    fs::path root = configured && *configured ? fs::path(configured) : fs::current_path() / "road-output";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        root /= std::string(info->test_suite_name()) + "." + info->name();
    }
    fs::create_directories(root);
    return root;
}

}  // namespace murmelode::test
