#pragma once

// Drives the real program as a person would: through the accessibility tree that
// Qt exports over AT-SPI, through the tray item over D-Bus, and with screenshots
// of the X server. Every wait has a time-out and ends in a RoadFailure that names
// what was awaited and what was there instead.

#include <atspi/atspi.h>

#include <QString>
#include <QVariant>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

class RoadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Polls `condition` every 100 ms; throws RoadFailure("waited <seconds> s for <what>")
// when it still fails at the end. `detail`, when given, is added to the message.
void waitFor(const std::function<bool()>& condition, double seconds, const std::string& what,
             const std::function<std::string()>& detail = {});

// at-spi-bus-launcher on a session bus, with accessibility switched on there
// (org.a11y.Status IsEnabled); its bus's address is what Qt and the driver use.
// Stopped with the bus daemon it started when this goes.
class AccessibilityBus {
public:
    explicit AccessibilityBus(const QString& sessionBusAddress, double seconds = 30);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // The accessibility bus; empty when it could not be started (see problem()).
    const std::string& address() const { return address_; }
    const std::string& problem() const { return problem_; }

private:
    int pid_ = -1;
    std::string address_;
    std::string problem_;
};

// One node of the tree: a counted reference to an AT-SPI accessible. Reads go to
// the application each time (nothing cached).
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* adopted);
    Node(const Node& other);
    Node& operator=(const Node& other);
    ~Node();

    bool valid() const { return accessible_ != nullptr; }
    AtspiAccessible* get() const { return accessible_; }

    std::string name() const;
    AtspiRole role() const;
    std::string roleName() const;
    std::vector<Node> children() const;
    // The node above; an invalid node at the top.
    Node parent() const;
    bool has(AtspiStateType state) const;
    bool enabled() const { return has(ATSPI_STATE_ENABLED); }
    bool showing() const { return has(ATSPI_STATE_SHOWING); }
    // The Text interface's whole text; none without that interface.
    std::optional<std::string> text() const;
    // The action names of the Action interface (Qt: "Press", "SetFocus", ...).
    std::vector<std::string> actions() const;
    // Screen rectangle {x, y, width, height}; none without the Component interface.
    std::optional<std::array<int, 4>> extents() const;
    // The accessible description; empty when none.
    std::string description() const;
    // "push button “Stop & Save”", for messages.
    std::string describe() const;

private:
    AtspiAccessible* accessible_ = nullptr;
};

// The driver: libatspi on the given accessibility bus. One per test program, used
// from one thread only.
//
// Qt leaves popups (the menu-bar window the tray opens, menus, drop-down lists)
// out of the application's children: the driver learns of them from the events
// of windows that show, as a screen reader does, and searches them along with
// the application's windows.
class AtspiDriver {
public:
    // `callSeconds` bounds every single call into the application.
    explicit AtspiDriver(const std::string& accessibilityBusAddress, double callSeconds = 20);
    ~AtspiDriver();
    AtspiDriver(const AtspiDriver&) = delete;
    AtspiDriver& operator=(const AtspiDriver&) = delete;

    // The application's windows that show now: its children and the popups seen.
    std::vector<Node> windows(const Node& app) const;
    // Whether the node was announced as showing since forgetShown(): a part that
    // shows only for a moment (a spinner) is seen even if no poll caught it.
    bool wasShown(const Node& node) const;
    void forgetShown();

    // The application of the process `pid` in the registry.
    Node waitForApplication(int pid, double seconds);

    // The first node under `root` (depth first, `root` included) with this role
    // and accessible name that is showing; `role` ATSPI_ROLE_INVALID matches any role.
    std::optional<Node> find(const Node& root, AtspiRole role, const std::string& name) const;
    Node waitFor(const Node& root, AtspiRole role, const std::string& name, double seconds) const;
    // Waits until the node is enabled, then does its first action named `action`
    // (Qt's buttons: "Press"; menu items: "Press" or "Toggle").
    void press(const Node& node, double seconds, const std::string& action = "Press") const;
    // Finds, waits for enabled and presses in one step.
    void press(const Node& root, AtspiRole role, const std::string& name, double seconds) const;
    // Replaces a text field's contents through EditableText.
    void type(const Node& field, const std::string& text) const;
    // A click of the pointer's first button at the middle of the node, through the
    // X server (XTest): for what offers no action of its own, such as a row of a
    // drop-down list.
    void click(const Node& node) const;

    // The first showing node under `root` for which `match` holds; none after `seconds`
    // ends in a RoadFailure naming `what` and showing the tree.
    std::optional<Node> findWhere(const Node& root, const std::function<bool(const Node&)>& match) const;
    Node waitForWhere(const Node& root, const std::function<bool(const Node&)>& match, const std::string& what,
                      double seconds) const;

    // Every named node under `root`, one "role “name”" per line, for failure messages.
    std::string outline(const Node& root) const;

private:
    bool walk(const Node& node, const std::function<bool(const Node&)>& visit, int depth) const;
    static void announced(AtspiEvent* event, void* self);

    AtspiEventListener* listener_ = nullptr;
    // The top of each object that showed, below its application: popups among them.
    std::vector<Node> shown_;
    // Each object announced as showing, in order.
    std::vector<Node> announcedShowing_;
};

// A StatusNotifierItem on a bus, clicked as a tray host would (over D-Bus).
class TrayItem {
public:
    TrayItem(const QString& busAddress, QString service);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // A primary click at that screen point (Activate).
    void activate(int x, int y);
    // A secondary click at that point (ContextMenu).
    void contextMenu(int x, int y);
    // A property of org.kde.StatusNotifierItem, e.g. "Title", "IconName", "Status".
    QVariant property(const QString& name);

private:
    void call(const QString& method, int x, int y);
    QString connectionName_;
    QString service_;
};

// A click of the pointer's first button at that screen point, through XTest on
// the X server in $DISPLAY (in PointerClick.cpp, apart from Xlib's macros).
void clickScreenAt(int x, int y);

// Puts the mapped top-level window with this title above the others, as a window
// manager does on a click on its frame (there is none under the test).
void raiseWindow(const std::string& title);

// Screenshots of the X server in $DISPLAY, written as PNG.
// The mapped top-level window with this title (WM_NAME or _NET_WM_NAME).
void screenshotWindow(const std::string& title, const std::filesystem::path& file);
// The screen rectangle of a node (a popup menu, a window).
void screenshotNode(const Node& node, const std::filesystem::path& file);
// The whole screen.
void screenshotScreen(const std::filesystem::path& file);

// Where a test writes what a person would look at afterwards: the folder named by
// MURMELODE_TEST_OUTPUT_DIR, else "road-output" in the working folder (CTest's:
// the build folder of the test), with a subfolder per test.
std::filesystem::path testOutputFolder();

}  // namespace murmelode::test
