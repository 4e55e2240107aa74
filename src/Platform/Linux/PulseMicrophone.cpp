/*
 * Lists the sound server's microphones and records from one of them. Device queries share one
 * connection, guarded by mutex_ and replaced when it is no longer ready or a query throws. A
 * recording session has a connection of its own: its constructor opens the stream corked,
 * startRunning() fixes the first wanted frame and uncorks it, and stopRunning() flushes and tears
 * it down for good. Samples go from PulseInput through a trim at the start time into the
 * coalescer, whose buffers reach onSample_.
 */
#include "Platform/Linux/PulseMicrophone.h"

#include "Core/Log.h"
#include "Platform/Linux/AudioCoalescer.h"
#include "Platform/Linux/PulseInput.h"
#include "Recording/CaptureError.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace murmelode {

namespace {

MicrophoneDevice toDevice(const PulseSourceInfo& source) {
    return {source.name, source.description.empty() ? source.name : source.description};
}

// One microphone record stream on a connection of its own.
class PulseMicrophoneSession : public MicrophoneSession {
public:
    PulseMicrophoneSession(const MicrophoneDevice& device, MicrophoneFormat format,
                           std::function<void(const SampleBuffer&)> onSample,
                           std::function<void(std::exception_ptr)> onError, std::function<MediaTime()> hostTime,
                           std::chrono::milliseconds timeout)
        : format_(format),
          onSample_(std::move(onSample)),
          onError_(std::move(onError)),
          hostTime_(hostTime),
          timeout_(timeout) {
        connection_ = std::make_unique<PulseConnection>("Murmelode microphone", timeout);
        // Taken after the connection is made, so the stream's answer gets a full time-out of its
        // own.
        auto deadline = PulseConnection::Clock::now() + timeout;

        PulseInput::Options options;
        options.streamName = "Murmelode microphone";
        options.device = device.uniqueID;
        options.sampleRate = format.sampleRate;
        options.channels = format.channels;
        options.startCorked = true;
        PulseInput::Handlers handlers;
        // 20 ms buffers, the fragments asked for, whatever pieces the server sends.
        coalescer_.emplace(format.sampleRate, format.channels, std::max(1, format.sampleRate / 50),
                           [this](const SampleBuffer& buffer) {
                               // Buffers pass only between startRunning() and the end of the flush
                               // in stopRunning().
                               if (running_ && !stopped_ && onSample_) onSample_(buffer);
                           });
        handlers.onData = [this](std::span<const float> samples, MediaTime start) {
            if (!running_ || stopped_) return;
            // The first samples of a fresh stream may date from before the start:
            // held in the source's buffer while the stream was corked, or so
            // dated by the server's latency. The recording begins at the start.
            const auto rate = format_.sampleRate;
            const auto channels = static_cast<std::size_t>(format_.channels);
            // How many frames this block starts before the recording. With firstFrame_ 48000, a
            // block of 480 frames starting at 47900 gives 100: those are cut and the other 380 go
            // on, dated 48000. A block starting at 47000 gives 1000, more than it holds, and is
            // dropped whole.
            auto early = firstFrame_ - start.valueAt(rate);
            if (early > 0) {
                auto frames = static_cast<std::int64_t>(samples.size() / channels);
                if (early >= frames) return;
                // The span counts single floats, so frames are multiplied by the channels to keep
                // them interleaved correctly.
                samples = samples.subspan(static_cast<std::size_t>(early) * channels);
                start = MediaTime(firstFrame_, rate);
            }
            coalescer_->add(samples, start);
        };
        handlers.onReady = [this] { settled_.signal(); };
        handlers.onFailed = [this](std::string reason) { failed(reason); };
        {
            PulseConnection::Lock lock(*connection_);
            // A lost connection and a failed stream both end in failed(), which keeps the first
            // reason.
            connection_->setLostHandler([this](std::string message) { failed(message); });
            try {
                input_ = std::make_unique<PulseInput>(*connection_, options, std::move(handlers), std::move(hostTime));
            } catch (const std::exception& e) {
                Log::line(std::string("Microphone refused: ") + e.what());
                throw CaptureError::microphoneUnavailable();
            }
        }
        // The lock is released before this wait, because the handlers that signal need it on the
        // event thread.
        bool settled = settled_.wait(deadline);
        PulseConnection::Lock lock(*connection_);
        // A signal alone proves nothing, since failed() signals too; only a ready stream counts.
        if (!settled || !input_->isReady()) {
            Log::line("Microphone refused: " + (failure_.empty() ? std::string("no answer in time") : failure_));
            // Throwing from a constructor skips the destructor, so the stream and the handler that
            // captures this are taken down here, under the lock.
            input_.reset();
            connection_->setLostHandler(nullptr);
            throw CaptureError::microphoneUnavailable();
        }
    }

    ~PulseMicrophoneSession() override { stopRunning(); }

    // Works only until stopRunning(), which gives up the connection; a stopped session can't be
    // started again.
    void startRunning() override {
        if (!connection_) throw std::runtime_error("The microphone session was stopped.");
        PulseWaiter waiter;
        struct Result {
            PulseWaiter* waiter;
            bool success = false;
        } result{&waiter};
        {
            PulseConnection::Lock lock(*connection_);
            // A failure between opening and starting was only recorded, as onError_ is not called
            // before running_ is set, so it is reported here.
            if (!failure_.empty()) throw std::runtime_error("The microphone stopped: " + failure_);
            // Running before the server confirms: the first samples come ahead of the answer.
            auto startedAt = hostTime_();
            firstFrame_ = startedAt.valueAt(format_.sampleRate);
            // Rounds up when the conversion to frames landed before the start. If a start at frame
            // 48000.48 came out as 48000, the first frame becomes 48001.
            if (MediaTime(firstFrame_, format_.sampleRate) < startedAt) ++firstFrame_;
            running_ = true;
        }
        runPulseQuery(
            *connection_, waiter,
            [&]() -> pa_operation* {
                // Zero uncorks the stream. The callback's flag tells a refusal from a success, as
                // either one counts as an answer.
                return pa_stream_cork(
                    input_->stream(), 0,
                    [](pa_stream*, int success, void* userdata) {
                        auto* r = static_cast<Result*>(userdata);
                        r->success = success != 0;
                        r->waiter->signal();
                    },
                    &result);
            },
            PulseConnection::Clock::now() + timeout_, "start the microphone");
        if (!result.success) throw std::runtime_error("The sound server refused to start the microphone.");
    }

    // A second call finds no connection_ and returns, so the destructor can follow an explicit
    // stop.
    void stopRunning() override {
        if (!connection_) return;
        {
            PulseConnection::Lock lock(*connection_);
            // The last few milliseconds still belong to the recording.
            coalescer_->flush();
            // Set after the flush, because the buffer callback drops whatever arrives once this is
            // true.
            stopped_ = true;
            connection_->setLostHandler(nullptr);
            input_.reset();
        }
        // Outside the block above, since its lock refers to the connection being destroyed.
        connection_.reset();
    }

private:
    // Event thread, lock held.
    void failed(const std::string& reason) {
        // Later reasons are ignored, so onError_ is called at most once per session.
        if (!failure_.empty()) return;
        // An empty failure_ means no failure, so an empty reason needs a text in its place.
        failure_ = reason.empty() ? "unknown error" : reason;
        settled_.signal();
        if (running_ && !stopped_ && onError_) {
            onError_(std::make_exception_ptr(std::runtime_error("The microphone stopped: " + failure_)));
        }
    }

    MicrophoneFormat format_;
    std::function<void(const SampleBuffer&)> onSample_;
    std::function<void(std::exception_ptr)> onError_;
    std::function<MediaTime()> hostTime_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<PulseConnection> connection_;
    // Gathers samples into buffers of sampleRate / 50 frames: 960 at 48000 Hz, and at least 1 for
    // rates under 50.
    std::optional<AudioCoalescer> coalescer_;
    std::unique_ptr<PulseInput> input_;
    PulseWaiter settled_;
    std::string failure_;
    bool running_ = false;
    bool stopped_ = false;
    // The host time of startRunning(), in frames: nothing earlier is delivered.
    std::int64_t firstFrame_ = 0;
};

}  // namespace

PulseMicrophone::PulseMicrophone(std::function<MediaTime()> hostTime, std::chrono::milliseconds timeout)
    : hostTime_(std::move(hostTime)), timeout_(timeout) {}

PulseMicrophone::~PulseMicrophone() = default;

// The caller holds mutex_. The connection's own lock ends with the inner block, before the
// connection may be destroyed.
PulseConnection& PulseMicrophone::connection() {
    if (connection_) {
        PulseConnection::Lock lock(*connection_);
        if (connection_->isReady()) return *connection_;
    }
    connection_.reset();
    connection_ = std::make_unique<PulseConnection>("Murmelode devices", timeout_);
    return *connection_;
}

// The caller holds mutex_. One deadline covers both queries and also the time spent reconnecting,
// because it is taken first.
PulseMicrophone::Inputs PulseMicrophone::readInputs() {
    auto deadline = PulseConnection::Clock::now() + timeout_;
    auto& c = connection();
    try {
        Inputs inputs;
        inputs.defaultSource = PulseQueries::serverDefaults(c, deadline).defaultSourceName;
        inputs.sources = PulseQueries::sources(c, deadline);
        return inputs;
    } catch (...) {
        // Whatever went wrong, the next call starts on a new connection.
        connection_.reset();
        throw;
    }
}

std::vector<MicrophoneDevice> PulseMicrophone::devices() {
    std::lock_guard lock(mutex_);
    std::vector<MicrophoneDevice> result;
    // The loop's reference to the sources member keeps the whole returned Inputs alive until the
    // loop ends.
    for (const auto& source : readInputs().sources) {
        if (!source.isMonitor) result.push_back(toDevice(source));
    }
    return result;
}

std::optional<MicrophoneDevice> PulseMicrophone::device(const std::string& uniqueID) {
    std::lock_guard lock(mutex_);
    // Answered without asking the server.
    if (uniqueID.empty()) return std::nullopt;
    for (const auto& source : readInputs().sources) {
        if (!source.isMonitor && source.name == uniqueID) return toDevice(source);
    }
    return std::nullopt;
}

std::optional<MicrophoneDevice> PulseMicrophone::defaultDevice() {
    std::lock_guard lock(mutex_);
    auto inputs = readInputs();
    for (const auto& source : inputs.sources) {
        if (!source.isMonitor && source.name == inputs.defaultSource) return toDevice(source);
    }
    // A machine without a microphone often names an output's monitor as default.
    for (const auto& source : inputs.sources) {
        // If the default is a monitor or is not in the list, the first real input in the server's
        // order is taken.
        if (!source.isMonitor) return toDevice(source);
    }
    return std::nullopt;
}

std::unique_ptr<MicrophoneSession> PulseMicrophone::makeSession(const MicrophoneDevice& device, MicrophoneFormat format,
                                                                std::function<void(const SampleBuffer&)> onSample,
                                                                std::function<void(std::exception_ptr)> onError) {
    // Blocks until the stream is ready or refused. It needs no mutex_, as the session doesn't use
    // the device connection.
    return std::make_unique<PulseMicrophoneSession>(device, format, std::move(onSample), std::move(onError), hostTime_,
                                                    timeout_);
}

}  // namespace murmelode
