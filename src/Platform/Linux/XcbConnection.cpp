/*
 * Opens an XCB connection, picks its screen, and turns request sequence numbers into replies that
 * are awaited against a deadline. The constructor either leaves a working connection and a screen
 * or throws. Replies go through waitRaw, which alternates between asking XCB for the answer and
 * sleeping on the socket; check and atom build on it. An X error surfaces as XcbRequestError,
 * while a missed deadline is a plain std::runtime_error.
 */
#include "Platform/Linux/XcbConnection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <cstring>
#include <thread>

namespace murmelode {

XcbConnection::XcbConnection(std::optional<std::string> display, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    std::string name;
    if (display) {
        name = *display;
    } else if (const char* env = std::getenv("DISPLAY")) {
        name = env;
    }
    if (name.empty()) throw std::runtime_error("No X display is set.");
    int screenNumber = 0;
    // A local display answers the connection at once; a dead one refuses it.
    // Xvfb now and then hangs up on a new connection right after accepting it
    // while it is still closing others: that is tried again a few times.
    for (int attempt = 0;; ++attempt) {
        connection_ = xcb_connect(name.c_str(), &screenNumber);
        if (connection_ && !xcb_connection_has_error(connection_)) break;
        // Only a connection-level failure is tried again; other errors, such as an unparsable
        // display name, would fail the same way each time. With attempts 0 to 4 that makes five
        // tries and four pauses, 80 ms of sleep at most.
        bool refused = connection_ && xcb_connection_has_error(connection_) == XCB_CONN_ERROR;
        // XCB hands back an object even for a failed connection, and it has to be released too.
        if (connection_) xcb_disconnect(connection_);
        connection_ = nullptr;
        if (!refused || attempt >= 4) throw std::runtime_error("Could not connect to the X display " + name + ".");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name chooses the screen: ":0.1" sets screenNumber to 1, so the iterator moves
    // once. On a server with one screen, rem then drops to 0 and the constructor throws.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        // The destructor does not run when a constructor throws, so the connection is closed by
        // hand.
        xcb_disconnect(connection_);
        throw std::runtime_error("The X display " + name + " has no such screen.");
    }
    // Points into setup data owned by the connection, so it is valid only until the disconnect.
    screen_ = screens.data;
}

XcbConnection::~XcbConnection() { xcb_disconnect(connection_); }

// The reply is looked for before the clock is checked, so one that has already arrived is returned
// even after the deadline. The caller owns the returned memory, which came from malloc.
void* XcbConnection::waitRaw(unsigned int sequence, Clock::time_point deadline) {
    xcb_flush(connection_);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
            if (error) {
                // The code is copied out first because the error is freed before the throw.
                int code = error->error_code;
                std::free(error);
                std::free(reply);
                throw XcbRequestError(code, "The X server refused a request (error " + std::to_string(code) + ").");
            }
            if (reply) return reply;
            // A checked request without a reply succeeded.
            return nullptr;
        }
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("The connection to the X server broke.");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remainder is cut to whole milliseconds, so less than 1 ms left already counts as
        // late.
        if (left <= 0) throw std::runtime_error("The X server did not answer in time.");
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

void XcbConnection::check(xcb_void_cookie_t cookie, Clock::time_point deadline) {
    // A request without a reply is answered by the reply of a later one.
    auto sync = xcb_get_input_focus(connection_);
    xcb_flush(connection_);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_input_focus_reply_t> focus = wait<xcb_get_input_focus_reply_t>(sync.sequence, deadline);
    // The server handles requests in order, so once the later reply is here this request's outcome
    // is known and the call need not block. The cookie must come from a "_checked" request, else
    // its error would go to the event queue instead.
    error = xcb_request_check(connection_, cookie);
    if (error) {
        int code = error->error_code;
        std::free(error);
        throw XcbRequestError(code, "The X server refused a request (error " + std::to_string(code) + ").");
    }
}

xcb_atom_t XcbConnection::atom(const char* name, Clock::time_point deadline) {
    // The 0 means "not only if it exists": the server creates an unknown atom.
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    auto reply = wait<xcb_intern_atom_reply_t>(cookie.sequence, deadline);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

bool XcbConnection::hasExtension(xcb_extension_t* extension) {
    // XCB owns this data; it must not be freed.
    const auto* data = xcb_get_extension_data(connection_, extension);
    return data && data->present;
}

}  // namespace murmelode
