#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murmelode {

// A connected screen as the settings list it: the display identifier the capture
// films it by, its name, and its size in points (whole points, fraction dropped).
struct ScreenListEntry {
    std::uint32_t displayID = 0;
    std::string name;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenListEntry&) const = default;
};

// A microphone as the settings list it: `id` is the value microphoneID stores
// (the sound server's source name), `label` what the user reads.
struct MicrophoneListEntry {
    std::string id;
    std::string label;
    bool operator==(const MicrophoneListEntry&) const = default;
};

// The connected screens in the platform's order. May block on the display
// server: called off the main thread. Throws when the screens cannot be read.
class ScreenList {
public:
    virtual ~ScreenList() = default;
    virtual std::vector<ScreenListEntry> screens() = 0;
};

// The inputs that can be recorded, outputs' monitors left out, in the sound
// server's order. May block for the server's time-out: called off the main
// thread. Throws when the server cannot be reached.
class MicrophoneList {
public:
    virtual ~MicrophoneList() = default;
    virtual std::vector<MicrophoneListEntry> microphones() = 0;
};

}  // namespace murmelode
