/*
 * Answers where the pointer is and which monitors there are through one lazily opened connection,
 * turning every std::exception on the way into an empty answer.
 */
#include "Platform/Linux/X11PointerLocation.h"

#include "Platform/Linux/X11Displays.h"
#include "Platform/Linux/XcbConnection.h"

namespace murmelode {

X11PointerLocation::X11PointerLocation(std::optional<std::string> display) : display_(std::move(display)) {}

X11PointerLocation::~X11PointerLocation() = default;

XcbConnection* X11PointerLocation::connection() {
    // A broken connection is dropped first, so this same call can already open a new one.
    if (connection_ && connection_->hasError()) connection_.reset();
    if (!connection_) {
        try {
            connection_ = std::make_unique<XcbConnection>(display_);
        } catch (const std::exception&) {
            // Nothing is remembered about the failure; the next call tries again. Callers must
            // expect null.
            return nullptr;
        }
    }
    return connection_.get();
}

// Blocks for at most the connection's own deadline, since the wait is given one.
std::optional<PointerLocation::Point> X11PointerLocation::location() {
    auto* c = connection();
    if (!c) return std::nullopt;
    try {
        auto reply = c->wait<xcb_query_pointer_reply_t>(xcb_query_pointer(c->get(), c->root()).sequence, c->deadline());
        // On another X screen the root coordinates mean nothing here.
        if (!reply || !reply->same_screen) return std::nullopt;
        return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<PointerLocation::Screen> X11PointerLocation::screens() {
    auto* c = connection();
    if (!c) return {};
    std::vector<Screen> result;
    try {
        for (const auto& m : X11Displays::monitors(*c))
            result.push_back(Screen{m.displayID, double(m.x), double(m.y), double(m.width), double(m.height)});
    } catch (const std::exception&) {
        // A failure partway gives no screens rather than a partial list.
        return {};
    }
    return result;
}

}  // namespace murmelode
