/*
 * Lists screens and microphones as plain entries, asking the X server or the shared
 * PulseMicrophone afresh on each call, so nothing is cached between reads.
 */
#include "Platform/Linux/LinuxDeviceLists.h"

#include "Platform/Linux/PulseMicrophone.h"
#include "Platform/Linux/X11Displays.h"
#include "Platform/Linux/XcbConnection.h"

#include <stdexcept>

namespace murmelode {

X11ScreenList::X11ScreenList(std::optional<std::string> display, std::chrono::milliseconds timeout)
    : display_(std::move(display)), timeout_(timeout) {}

std::vector<ScreenListEntry> X11ScreenList::screens() {
    XcbConnection connection(display_, timeout_);
    const double factor = X11Displays::pixelsPerPoint(connection);
    std::vector<ScreenListEntry> result;
    for (const auto& m : X11Displays::monitors(connection)) {
        // Pixels become points and the fraction is cut off: at a factor of 1.5, a width of 2560
        // gives 1706.
        result.push_back(
            {m.displayID, m.name, static_cast<int>(m.width / factor), static_cast<int>(m.height / factor)});
    }
    return result;
}

PulseMicrophoneList::PulseMicrophoneList(std::shared_ptr<PulseMicrophone> microphone)
    : microphone_(std::move(microphone)) {
    // Checked once here, so microphones() can use the pointer without a test.
    if (!microphone_) throw std::invalid_argument("PulseMicrophoneList needs a microphone");
}

std::vector<MicrophoneListEntry> PulseMicrophoneList::microphones() {
    std::vector<MicrophoneListEntry> result;
    for (auto& device : microphone_->devices()) result.push_back({device.uniqueID, device.localizedName});
    return result;
}

}  // namespace murmelode
