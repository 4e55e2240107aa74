#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Recording/CaptureConfiguration.h"
#include "Recording/CaptureResult.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmelode {

struct CapturePlatform;

// One recording's capture as the controller drives it: the capture engine, or a
// fake in tests. Main thread; one session per recording.
class CaptureSession {
public:
    virtual ~CaptureSession() = default;

    // Throws CaptureError or the platform's error. Called once.
    virtual Task<void> start(CaptureConfiguration configuration) = 0;
    // Never throws; says which track files were finished.
    virtual Task<CaptureResult> stop() = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setMicrophoneMuted(bool muted) = 0;
    // What the video shows; read after a successful start.
    virtual std::optional<std::string> videoDescription() const = 0;

    // Set before start(); called on the main thread with (microphone level,
    // meeting level) and with a failure while capturing.
    std::function<void(float, float)> levelHandler;
    std::function<void(std::exception_ptr)> failureHandler;
};

using CaptureSessionFactory = std::function<std::shared_ptr<CaptureSession>()>;

// Sessions over the capture engine on this platform.
CaptureSessionFactory captureEngineSessions(CapturePlatform platform, std::shared_ptr<Executor> mainExecutor);

}  // namespace murmelode
