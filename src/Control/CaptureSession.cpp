/*
 * Adapts the capture engine to the session interface. The factory keeps the platform and the
 * executor, and each call wraps a new engine in a session of its own. Commands go straight to the
 * engine; levels and failures come back through two handlers that the start installs first.
 */
#include "Control/CaptureSession.h"

#include "Recording/CaptureEngine.h"

namespace murmelode {

namespace {

class EngineSession final : public CaptureSession, public std::enable_shared_from_this<EngineSession> {
public:
    explicit EngineSession(std::shared_ptr<CaptureEngine> engine) : engine_(std::move(engine)) {}

    Task<void> start(CaptureConfiguration configuration) override {
        // The engine reads its handlers on the main executor; they forward to
        // whatever the owner set on this session.
        std::weak_ptr<EngineSession> weak = weak_from_this();
        // The session owns the engine and the engine keeps this handler, so a strong capture would
        // be a cycle that frees neither. A level is dropped when the session is gone or its owner
        // set no handler.
        engine_->levelHandler = [weak](float microphone, float meeting) {
            auto self = weak.lock();
            if (self && self->levelHandler) self->levelHandler(microphone, meeting);
        };
        engine_->failureHandler = [weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (self && self->failureHandler) self->failureHandler(error);
        };
        return engine_->start(std::move(configuration));
    }
    Task<CaptureResult> stop() override { return engine_->stop(); }
    void setPaused(bool paused) override { engine_->setPaused(paused); }
    void setMicrophoneMuted(bool muted) override { engine_->setMicrophoneMuted(muted); }
    std::optional<std::string> videoDescription() const override { return engine_->videoDescription(); }

private:
    std::shared_ptr<CaptureEngine> engine_;
};

}  // namespace

CaptureSessionFactory captureEngineSessions(CapturePlatform platform, std::shared_ptr<Executor> mainExecutor) {
    return [platform, mainExecutor]() -> std::shared_ptr<CaptureSession> {
        // weak_from_this() needs a shared_ptr owner, hence make_shared.
        return std::make_shared<EngineSession>(std::make_shared<CaptureEngine>(platform, mainExecutor));
    };
}

}  // namespace murmelode
