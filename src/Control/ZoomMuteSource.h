#pragma once

#include <memory>
#include <optional>

namespace murmelode {

class ZoomMuteObserver;

// Zoom's own mute state as the controller reads it on every tick.
class ZoomMuteSource {
public:
    virtual ~ZoomMuteSource() = default;

    // True muted, false not muted, none when it cannot be told. Never blocks.
    virtual std::optional<bool> isMutedInZoom() = 0;
    // Answers read before this call no longer count (a new recording starts).
    virtual void forgetEarlierAnswers() = 0;
};

// Reads through the Zoom mute observer.
std::shared_ptr<ZoomMuteSource> makeZoomMuteSource(std::shared_ptr<ZoomMuteObserver> observer);

}  // namespace murmelode
