#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <xcb/xcb.h>

namespace murmelode {

// An X request answered with an error.
class XcbRequestError : public std::runtime_error {
public:
    XcbRequestError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    // The X error code (3 BadWindow, 8 BadMatch, 9 BadDrawable, …).
    int errorCode() const { return code_; }

private:
    int code_;
};

// One XCB connection with replies awaited against a deadline, so a stuck server
// never hangs the caller (XCB, unlike Xlib, also never ends the process on a
// broken connection). Not thread-safe: one thread at a time.
class XcbConnection {
public:
    using Clock = std::chrono::steady_clock;

    struct FreeDeleter {
        void operator()(void* p) const { std::free(p); }
    };
    template <typename T>
    using Reply = std::unique_ptr<T, FreeDeleter>;

    // `display` as in $DISPLAY; the environment's when absent. Throws
    // std::runtime_error when there is no display or it cannot be reached in time.
    explicit XcbConnection(std::optional<std::string> display = std::nullopt,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    std::chrono::milliseconds timeout() const { return timeout_; }
    Clock::time_point deadline() const { return Clock::now() + timeout_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // Waits for the reply of request `sequence` (flushes first). Throws
    // XcbRequestError for an X error, std::runtime_error for a broken
    // connection or the deadline.
    template <typename T>
    Reply<T> wait(unsigned int sequence, Clock::time_point deadline) {
        return Reply<T>(static_cast<T*>(waitRaw(sequence, deadline)));
    }
    // Waits for a request without a reply that was sent checked.
    void check(xcb_void_cookie_t cookie, Clock::time_point deadline);

    xcb_atom_t atom(const char* name, Clock::time_point deadline);
    // Whether the server has the extension (its data is cached by XCB).
    bool hasExtension(xcb_extension_t* extension);

private:
    void* waitRaw(unsigned int sequence, Clock::time_point deadline);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    std::chrono::milliseconds timeout_;
};

}  // namespace murmelode
