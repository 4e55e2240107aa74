/*
 * Gathers what can be captured from the process scan, the monitors read over a cached X
 * connection, and a window list created on first need. Monitor reads go through withConnection(),
 * which drops the connection when a read throws, so that the next call opens a new one. The mutex
 * is taken in monitors() and shareableContent(); the private helpers expect it to be held, and
 * methods that call monitors() must not hold it.
 */
#include "Platform/Linux/X11ContentProvider.h"

#include "Core/Log.h"
#include "Platform/Linux/ProcApplications.h"
#include "Platform/Linux/X11WindowList.h"
#include "Platform/Linux/XcbConnection.h"

namespace murmelode {

X11ContentProvider::X11ContentProvider(std::optional<std::string> display, std::chrono::milliseconds timeout)
    : display_(std::move(display)), timeout_(timeout) {}

X11ContentProvider::~X11ContentProvider() = default;

XcbConnection* X11ContentProvider::connection() {
    // A connection that broke since the last call is replaced before anyone reads from it.
    if (connection_ && connection_->hasError()) connection_.reset();
    if (!connection_) {
        try {
            connection_ = std::make_unique<XcbConnection>(display_, timeout_);
        } catch (const std::exception& e) {
            Log::line(std::string("No X display to capture: ") + e.what());
            return nullptr;
        }
    }
    return connection_.get();
}

// The fallback stands only for having no connection. A read that fails throws instead, so callers
// can tell a missing server from a broken one.
template <typename F>
auto X11ContentProvider::withConnection(F&& read, decltype(read(std::declval<XcbConnection&>())) fallback) {
    auto* c = connection();
    if (!c) return fallback;
    try {
        return read(*c);
    } catch (...) {
        // A late or broken server: the next call connects again.
        connection_.reset();
        throw;
    }
}

std::vector<X11Monitor> X11ContentProvider::monitors() {
    std::lock_guard lock(mutex_);
    return withConnection([](XcbConnection& c) { return X11Displays::monitors(c); }, std::vector<X11Monitor>{});
}

ShareableContent X11ContentProvider::shareableContent() {
    ShareableContent content;
    // Scanned before the lock is taken, so reading the processes holds up no other call.
    for (auto& app : ProcApplications::scan()) {
        content.applications.push_back({app.bundleIdentifier.value_or(""), app.pid, app.executableName});
    }

    std::lock_guard lock(mutex_);
    // Repeats the read of monitors() instead of calling it, which would lock the mutex a second
    // time.
    auto monitors =
        withConnection([](XcbConnection& c) { return X11Displays::monitors(c); }, std::vector<X11Monitor>{});
    // X11Displays::monitors() gives at least one entry for a live connection, so empty means no
    // server; the applications are still returned.
    if (monitors.empty()) return content;
    for (const auto& m : monitors) {
        content.displays.push_back({m.displayID, static_cast<double>(m.width), static_cast<double>(m.height)});
    }

    if (!windows_) windows_ = std::make_unique<X11WindowList>(timeout_, display_);
    std::vector<X11Window> windows;
    try {
        windows = windows_->windows();
    } catch (const std::exception& e) {
        // Once more on a fresh connection: Xvfb hangs up on a new one now and then.
        Log::line(std::string("Reading the windows again: ") + e.what());
        // A second failure is not caught and goes to the caller.
        windows = windows_->windows();
    }
    for (auto& w : windows) {
        CaptureWindow window;
        window.windowID = w.id;
        window.owningProcessID = w.pid;
        window.title = std::move(w.title);
        window.frame = {static_cast<double>(w.x), static_cast<double>(w.y), static_cast<double>(w.width),
                        static_cast<double>(w.height)};
        window.isOnScreen = w.onScreen;
        content.windows.push_back(std::move(window));
    }
    return content;
}

std::optional<std::uint32_t> X11ContentProvider::mainDisplayID() {
    auto all = monitors();
    auto main = X11Displays::mainMonitor(all);
    if (!main) return std::nullopt;
    return main->displayID;
}

std::vector<CaptureScreen> X11ContentProvider::screens() {
    std::vector<CaptureScreen> result;
    for (const auto& m : monitors()) result.push_back({m.displayID, m.name});
    return result;
}

double X11ContentProvider::pixelsPerPoint() {
    // X11 sizes are already device pixels, whatever Xft.dpi asks fonts to do.
    return 1.0;
}

}  // namespace murmelode
