#pragma once

#include "Recording/CaptureSources.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

// Films a display or one window of the X server into frames of exactly the
// configured size and pixel format, at most one per minimumFrameInterval, each
// stamped on the host clock when it was grabbed and marked complete.
//
// A display is read from the root window (MIT-SHM when the server has it);
// with a filter that includes applications only their windows stay visible,
// with one that excludes applications their windows are blacked out. A window
// is read through Composite, so parts covered by other windows are still
// filmed; when it changes size its picture is scaled to fit again with its
// aspect kept. The pointer is drawn in from the XFixes cursor image.
//
// Frames come from a thread of the grabber's own. A broken X connection is
// reported once through onStopWithError; a window that is unmapped or gone
// simply yields no frames.
class X11Grabber : public CaptureStream {
public:
    struct Options {
        // As in $DISPLAY; the environment's when absent.
        std::optional<std::string> display;
        std::chrono::milliseconds timeout{1000};
        // How often the windows that shape the blackout are read again.
        std::chrono::milliseconds windowRefresh{250};
    };

    // Connects and checks the target; throws std::runtime_error without an X
    // server or the extensions the target needs.
    X11Grabber(VideoStreamConfiguration configuration, CaptureStreamHandlers handlers,
               std::function<MediaTime()> hostTime = monotonicHostTime);
    X11Grabber(VideoStreamConfiguration configuration, CaptureStreamHandlers handlers,
               std::function<MediaTime()> hostTime, Options options);
    ~X11Grabber() override;

    // Returns after the first grab; throws what it threw.
    void startCapture() override;
    void stopCapture() override;

    // Frames handed to onSample so far. Thread-safe.
    std::int64_t framesDelivered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmelode
