#pragma once

#include "Recording/DeviceLists.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

class PulseMicrophone;

// The X server's RandR monitors, with the identifiers the capture films them by
// and their sizes in points (pixels over the desktop's pixel factor). Opens its
// own connection for each read; thread-safe.
class X11ScreenList final : public ScreenList {
public:
    explicit X11ScreenList(std::optional<std::string> display = std::nullopt,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    std::vector<ScreenListEntry> screens() override;

private:
    std::optional<std::string> display_;
    std::chrono::milliseconds timeout_;
};

// The sound server's inputs through the capture's own PulseMicrophone.
class PulseMicrophoneList final : public MicrophoneList {
public:
    explicit PulseMicrophoneList(std::shared_ptr<PulseMicrophone> microphone);
    std::vector<MicrophoneListEntry> microphones() override;

private:
    std::shared_ptr<PulseMicrophone> microphone_;
};

}  // namespace murmelode
