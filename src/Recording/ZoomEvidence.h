#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One running application as the platform names it.
struct RunningApplication {
    int pid = 0;
    std::optional<std::string> bundleIdentifier;

    bool operator==(const RunningApplication&) const = default;
};

// One process that holds audio input, as the audio server reports it.
struct AudioInputProcess {
    std::optional<std::string> bundleIdentifier;
    bool isRunningInput = false;

    bool operator==(const AudioInputProcess&) const = default;
};

// One window that is on screen now.
struct OnScreenWindow {
    std::optional<std::int32_t> ownerPid;
    std::optional<std::string> name;

    bool operator==(const OnScreenWindow&) const = default;
};

// What the platform tells about the Zoom client. Every call is bounded by a short
// time-out and throws when the platform cannot answer; the monitor counts a throw as
// a negative answer. runningApplications() may be called from any thread; the other
// two are called on the main thread only.
class ZoomEvidence {
public:
    virtual ~ZoomEvidence() = default;

    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::vector<AudioInputProcess> audioInputProcesses() = 0;
    virtual std::vector<OnScreenWindow> onScreenWindows() = 0;
};

// The running-application list alone, for readers that need nothing else (any thread).
using RunningApplicationsQuery = std::function<std::vector<RunningApplication>()>;

}  // namespace murmelode
