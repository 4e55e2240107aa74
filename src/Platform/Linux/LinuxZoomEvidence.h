#pragma once

#include "Platform/Linux/PulseRecordStreamList.h"
#include "Platform/Linux/X11WindowList.h"
#include "Recording/ZoomEvidence.h"

#include <chrono>

namespace murmelode {

// The Zoom monitor's evidence on Linux: the /proc application list, the sound
// server's record streams and the X server's windows.
class LinuxZoomEvidence : public ZoomEvidence {
public:
    explicit LinuxZoomEvidence(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    // Stateless; any thread.
    static std::vector<RunningApplication> listApplications();

    std::vector<RunningApplication> runningApplications() override;
    // One entry per record stream; running input = not corked.
    std::vector<AudioInputProcess> audioInputProcesses() override;
    std::vector<OnScreenWindow> onScreenWindows() override;

private:
    PulseRecordStreamList streams_;
    X11WindowList windows_;
};

}  // namespace murmelode
