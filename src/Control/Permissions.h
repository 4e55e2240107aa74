#pragma once

#include "Async/Observed.h"

namespace murmelode {

// What this program may do on this machine, as last read from the platform. The
// menu and the settings window show it; the controller refreshes it at start-up
// and after a failed start. Main thread only.
class Permissions {
public:
    enum class Status { granted, denied, notAsked };

    virtual ~Permissions() = default;

    Observed<Status> microphone{Status::notAsked};
    Observed<Status> screenRecording{Status::notAsked};
    Observed<Status> accessibility{Status::notAsked};
    Observed<Status> speechRecognition{Status::notAsked};
    Observed<Status> notifications{Status::notAsked};
    Observed<bool> launchAtLogin{false};

    // Re-reads every state.
    virtual void refresh() = 0;
};

}  // namespace murmelode
