#pragma once

namespace murmelode {

// Which track files hold a recording after the capture stopped.
struct CaptureResult {
    bool meeting = false;
    bool microphone = false;
    bool screen = false;

    bool operator==(const CaptureResult&) const = default;
};

}  // namespace murmelode
