#pragma once

#include "Platform/Linux/X11Displays.h"
#include "Recording/CaptureSources.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace murmelode {

class X11WindowList;
class XcbConnection;

// What can be captured on an X11 desktop: the running processes from /proc
// (with the application ids their binaries map to), the monitors from RandR
// and the top-level windows of the X server.
//
// Without an X server there is nothing to film: the content then lists no
// display and no window, which a capture reports as having no display.
// Thread-safe: calls are serialised.
class X11ContentProvider : public CaptureContentProvider {
public:
    // `display` as in $DISPLAY; the environment's when absent.
    explicit X11ContentProvider(std::optional<std::string> display = std::nullopt,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~X11ContentProvider() override;

    // Throws std::runtime_error when the X server stops answering mid-read.
    ShareableContent shareableContent() override;
    std::optional<std::uint32_t> mainDisplayID() override;
    // Every monitor, named as RandR names it.
    std::vector<CaptureScreen> screens() override;
    // 1: window and monitor sizes on X11 are already pixels.
    double pixelsPerPoint() override;

    // The monitors as they are now; empty without an X server.
    std::vector<X11Monitor> monitors();

private:
    // The open connection, opened again after a failure; null without a server.
    XcbConnection* connection();
    template <typename F>
    auto withConnection(F&& read, decltype(read(std::declval<XcbConnection&>())) fallback);

    std::optional<std::string> display_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::unique_ptr<XcbConnection> connection_;
    std::unique_ptr<X11WindowList> windows_;
};

}  // namespace murmelode
