#pragma once

#include "Recording/CaptureSources.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

// Meeting audio from the sound server, video from the X server.
class LinuxCaptureStreams : public CaptureStreamFactory {
public:
    explicit LinuxCaptureStreams(std::function<MediaTime()> hostTime = monotonicHostTime,
                                 std::optional<std::string> display = std::nullopt);

    std::unique_ptr<CaptureStream> makeAudioStream(const AudioStreamConfiguration& configuration,
                                                   CaptureStreamHandlers handlers) override;
    std::unique_ptr<CaptureStream> makeVideoStream(const VideoStreamConfiguration& configuration,
                                                   CaptureStreamHandlers handlers) override;

private:
    std::function<MediaTime()> hostTime_;
    std::optional<std::string> display_;
};

// Every real capture backend of this desktop, on the host clock.
CapturePlatform makeLinuxCapturePlatform();

}  // namespace murmelode
