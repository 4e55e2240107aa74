#pragma once

#include "Core/Uuid.h"
#include "Views/Components/ViewServices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

class AppController;
class LibrarySelection;
class SettingsNavigation;

// Opens the program's windows by identifier: "library" and "settings". Each is
// made on first use (by its factory), then every open shows, raises and
// activates exactly that window. Windows close by hiding and are reused, so
// their state (the settings tab) lives for the run. Main thread.
//
//     router.open("settings");                      // the tab chosen last
//     SettingsNavigation::shared().tab.set("permissions"); router.open("settings");
//     router.open("library", recording.id);         // selects, then opens
//
// WindowOpener::openWindow is set to opener() by the program.
class WindowRouter {
public:
    static constexpr const char* library = "library";
    static constexpr const char* settings = "settings";

    using Factory = std::function<QWidget*()>;

    // The standard windows: LibraryWindow and SettingsWindow over `app`.
    WindowRouter(std::shared_ptr<AppController> app, LibrarySelection& selection, SettingsNavigation& navigation,
                 ViewServices services);
    ~WindowRouter();
    WindowRouter(const WindowRouter&) = delete;
    WindowRouter& operator=(const WindowRouter&) = delete;

    // Replaces how a window is made (before its first open).
    void setFactory(const std::string& identifier, Factory factory);
    // Brings the application forward on each open, before the window is raised
    // and activated: the window asked for ends up in front of the one that was.
    std::function<void()> activate;

    // Opens the window; an unknown identifier opens nothing.
    void open(const std::string& identifier);
    // The menu's route: sets the library selection first when `select` is
    // present (an absent one leaves it unchanged), then opens.
    void open(const std::string& identifier, const std::optional<Uuid>& select);
    // open(identifier) as a plain function, for WindowOpener.
    std::function<void(const std::string&)> opener();

    // The window made for `identifier`, or null before its first open.
    QWidget* window(const std::string& identifier) const;

private:
    LibrarySelection& selection_;
    std::map<std::string, Factory> factories_;
    std::map<std::string, QPointer<QWidget>> windows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace murmelode
