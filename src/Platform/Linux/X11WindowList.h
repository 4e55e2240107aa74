#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One top-level window of the X server, as plain data.
struct X11Window {
    std::uint32_t id = 0;
    // _NET_WM_PID, else the owning client's pid from the X-Resource extension.
    std::optional<std::int32_t> pid;
    // _NET_WM_NAME, else WM_NAME, as UTF-8.
    std::optional<std::string> title;
    // Root coordinates of the top-left corner inside the border, and the inner size.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // Mapped, and so are all its ancestors.
    bool viewable = false;
    // Viewable, neither hidden nor minimised, and on the current desktop.
    bool onScreen = false;
};

// Lists the X server's top-level windows over one lazily opened XCB connection:
// the window manager's client list (_NET_CLIENT_LIST, oldest first) when one runs,
// else the root window's children, bottom to top. Every call is bounded by the
// time-out; a failed or late call drops the connection, which the next call opens
// again. Not thread-safe: one thread at a time.
class X11WindowList {
public:
    // `display` as in $DISPLAY; the environment's when absent.
    explicit X11WindowList(std::chrono::milliseconds timeout = std::chrono::milliseconds(250),
                           std::optional<std::string> display = std::nullopt);
    ~X11WindowList();
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    // Throws std::runtime_error without a display, on a broken connection or a time-out.
    // Windows that vanish while they are read are left out.
    std::vector<X11Window> windows();

private:
    struct Connection;
    struct PendingConnect;
    std::vector<X11Window> read(Connection& c);

    std::chrono::milliseconds timeout_;
    std::optional<std::string> display_;
    std::unique_ptr<Connection> connection_;
    // A connection attempt still under way; at most one at a time.
    std::shared_ptr<PendingConnect> pending_;
};

}  // namespace murmelode
