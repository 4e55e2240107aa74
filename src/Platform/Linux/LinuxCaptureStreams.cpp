/*
 * Builds the capture backends for Linux: audio streams from PulseMeetingAudio, video streams from
 * X11Grabber. The factory hands its one clock to each stream it makes, so audio and video times
 * can be compared.
 */
#include "Platform/Linux/LinuxCaptureStreams.h"

#include "BuildInfo.h"
#include "Platform/Linux/LinuxCapturePermissions.h"
#include "Platform/Linux/PulseMeetingAudio.h"
#include "Platform/Linux/PulseMicrophone.h"
#include "Platform/Linux/X11ContentProvider.h"
#include "Platform/Linux/X11Grabber.h"

namespace murmelode {

LinuxCaptureStreams::LinuxCaptureStreams(std::function<MediaTime()> hostTime, std::optional<std::string> display)
    : hostTime_(std::move(hostTime)), display_(std::move(display)) {}

std::unique_ptr<CaptureStream> LinuxCaptureStreams::makeAudioStream(const AudioStreamConfiguration& configuration,
                                                                    CaptureStreamHandlers handlers) {
    return std::make_unique<PulseMeetingAudio>(configuration, std::move(handlers), hostTime_);
}

// Only the display is set from this factory; the other grabber options keep their defaults. No
// display is passed on as none.
std::unique_ptr<CaptureStream> LinuxCaptureStreams::makeVideoStream(const VideoStreamConfiguration& configuration,
                                                                    CaptureStreamHandlers handlers) {
    X11Grabber::Options options;
    options.display = display_;
    return std::make_unique<X11Grabber>(configuration, std::move(handlers), hostTime_, options);
}

// The factory is built with its default clock, monotonicHostTime, which is also the platform's
// hostTime. Change both together, or stream times and platform times no longer share a base.
CapturePlatform makeLinuxCapturePlatform() {
    CapturePlatform platform;
    platform.permissions = std::make_shared<LinuxCapturePermissions>();
    platform.content = std::make_shared<X11ContentProvider>();
    platform.streams = std::make_shared<LinuxCaptureStreams>();
    platform.microphones = std::make_shared<PulseMicrophone>();
    platform.hostTime = monotonicHostTime;
    platform.ownBundleIdentifier = MURMELODE_BUNDLE_ID;
    return platform;
}

}  // namespace murmelode
