/*
 * Keeps one window per identifier: a factory builds it at the first open, and later opens reuse it
 * for as long as it exists. Both open overloads end in the same show, raise and activate steps.
 */
#include "Views/WindowRouter.h"

#include "Core/LibrarySelection.h"
#include "Core/SettingsNavigation.h"
#include "Views/Library/LibraryWindow.h"
#include "Views/Settings/SettingsWindow.h"

namespace murmelode {

WindowRouter::WindowRouter(std::shared_ptr<AppController> app, LibrarySelection& selection,
                           SettingsNavigation& navigation, ViewServices services)
    : selection_(selection) {
    // The factories hold the selection and the navigation by reference, so both must outlive the
    // router.
    factories_[library] = [app, &selection, services] { return new LibraryWindow(app, selection, services); };
    factories_[settings] = [app, &navigation, services] { return new SettingsWindow(app, navigation, services); };
}

WindowRouter::~WindowRouter() {
    *alive_ = false;
    for (auto& [id, window] : windows_) delete window.data();
}

void WindowRouter::setFactory(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
}

void WindowRouter::open(const std::string& identifier) {
    auto factory = factories_.find(identifier);
    if (factory == factories_.end()) return;
    QPointer<QWidget>& window = windows_[identifier];
    // A window destroyed elsewhere reads as null through its QPointer and is built anew.
    if (!window) window = factory->second();
    // First: activating the application raises the window that was active.
    if (activate) activate();
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void WindowRouter::open(const std::string& identifier, const std::optional<Uuid>& select) {
    if (select) selection_.selected.set(*select);
    open(identifier);
}

std::function<void(const std::string&)> WindowRouter::opener() {
    // Held weakly: the opener may outlive the router, and then its calls are ignored.
    std::weak_ptr<bool> alive = alive_;
    return [this, alive](const std::string& identifier) {
        if (auto a = alive.lock(); a && *a) open(identifier);
    };
}

QWidget* WindowRouter::window(const std::string& identifier) const {
    auto it = windows_.find(identifier);
    return it == windows_.end() ? nullptr : it->second.data();
}

}  // namespace murmelode
