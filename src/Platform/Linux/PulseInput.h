#pragma once

#include "Platform/Linux/AudioHostClock.h"
#include "Platform/Linux/PulseConnection.h"
#include "Recording/MediaTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

struct pa_stream;

namespace murmelode {

// One record stream of the sound server delivering interleaved float32 in small
// fragments, each stamped on the host clock (AudioHostClock). It records a
// source, or with `monitorSinkInput` only that one playback stream of the sink
// whose monitor the source is.
//
// Create, use and destroy it with the connection's lock held; its handlers run
// on the connection's event thread with the lock held. Destroying it
// disconnects the stream and no handler runs afterwards.
class PulseInput {
public:
    struct Options {
        std::string streamName = "Murmelode";
        // Source name; empty: the server's default.
        std::string device;
        std::optional<std::uint32_t> monitorSinkInput;
        int sampleRate = 48000;
        int channels = 2;
        // Small fragments: a null sink otherwise runs seconds behind.
        int fragmentMilliseconds = 20;
        bool startCorked = false;
        // The source is an output's monitor (or monitorSinkInput is set).
        bool isMonitor = false;
    };

    struct Handlers {
        // Samples and the host time of the first one.
        std::function<void(std::span<const float>, MediaTime)> onData;
        std::function<void()> onReady;
        // The stream failed or the server ended it (killed, its target gone).
        std::function<void(std::string)> onFailed;
    };

    // Throws std::runtime_error when the server refuses the stream at once.
    PulseInput(PulseConnection& connection, Options options, Handlers handlers, std::function<MediaTime()> hostTime);
    ~PulseInput();
    PulseInput(const PulseInput&) = delete;
    PulseInput& operator=(const PulseInput&) = delete;

    bool isReady() const;
    bool hasFailed() const { return failed_; }
    pa_stream* stream() const { return stream_; }
    const Options& options() const { return options_; }
    std::int64_t reanchorCount() const { return clock_.reanchorCount(); }

private:
    static void stateChanged(pa_stream* stream, void* userdata);
    static void readable(pa_stream* stream, std::size_t bytes, void* userdata);
    static void overflowed(pa_stream* stream, void* userdata);
    static void timingUpdated(pa_stream* stream, void* userdata);

    PulseConnection& connection_;
    Options options_;
    Handlers handlers_;
    std::function<MediaTime()> hostTime_;
    AudioHostClock clock_;
    pa_stream* stream_ = nullptr;
    bool failed_ = false;
    // A timing report arrived since the last measurement.
    bool timingFresh_ = false;
};

}  // namespace murmelode
