#pragma once

#include "Platform/Linux/PulseConnection.h"
#include "Recording/CaptureSources.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// The microphones of the sound server: its sources that are not monitors of an
// output, identified by source name. Sessions record float32 on the host clock.
//
// Thread-safe: calls are serialised; each query has a time-out.
class PulseMicrophone : public MicrophoneProvider {
public:
    explicit PulseMicrophone(std::function<MediaTime()> hostTime = monotonicHostTime,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~PulseMicrophone() override;

    // Every input, in the server's order, for the settings' device list.
    // Throws std::runtime_error when the server is not reachable.
    std::vector<MicrophoneDevice> devices();

    std::optional<MicrophoneDevice> device(const std::string& uniqueID) override;
    // The server's default source; when that is a monitor, the first input.
    std::optional<MicrophoneDevice> defaultDevice() override;
    // Connects a record stream on the device, held back until startRunning.
    // Throws CaptureError::microphoneUnavailable when the server refuses it.
    std::unique_ptr<MicrophoneSession> makeSession(const MicrophoneDevice& device, MicrophoneFormat format,
                                                   std::function<void(const SampleBuffer&)> onSample,
                                                   std::function<void(std::exception_ptr)> onError) override;

private:
    struct Inputs {
        std::vector<PulseSourceInfo> sources;
        std::string defaultSource;
    };
    Inputs readInputs();
    PulseConnection& connection();

    std::function<MediaTime()> hostTime_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::unique_ptr<PulseConnection> connection_;
};

}  // namespace murmelode
