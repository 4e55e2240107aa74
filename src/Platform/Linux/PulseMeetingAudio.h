#pragma once

#include "Platform/Linux/AudioMixer.h"
#include "Platform/Linux/PulseConnection.h"
#include "Platform/Linux/PulseInput.h"
#include "Recording/CaptureSources.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pa_time_event;
struct pa_mainloop_api;
struct pa_context;
struct timeval;
struct pa_server_info;
struct pa_sink_info;
struct pa_sink_input_info;

namespace murmelode {

// The meeting audio from the sound server, as one continuous stream of
// interleaved float on the host clock.
//
// A filter that includes applications (a Zoom recording) hears every playback
// stream of those applications and nothing else: each through a monitor stream
// of its own, mixed on the host clock. Streams that appear later are attached
// as they start; one that is moved to another output, recreated or killed is
// attached again. With none playing the output is silence.
//
// Any other filter hears the monitor of the default output and follows a
// change of the default output. That includes this program's own sounds: the
// sound server cannot leave one client out of a monitor.
//
// The output runs `mixDelay` behind real time, in fragments of about 20 ms,
// starting at the host time of startCapture. A lost server connection, or a
// default-output monitor that keeps failing, is reported once through
// onStopWithError.
class PulseMeetingAudio : public CaptureStream {
public:
    struct Options {
        std::chrono::milliseconds connectTimeout{2000};
        // Late enough that every monitor's data for a stretch has arrived.
        std::chrono::milliseconds mixDelay{250};
        std::chrono::milliseconds tick{20};
    };

    // Connects to the server; throws std::runtime_error when it is not reachable.
    PulseMeetingAudio(AudioStreamConfiguration configuration, CaptureStreamHandlers handlers,
                      std::function<MediaTime()> hostTime = monotonicHostTime);
    PulseMeetingAudio(AudioStreamConfiguration configuration, CaptureStreamHandlers handlers,
                      std::function<MediaTime()> hostTime, Options options);
    ~PulseMeetingAudio() override;

    void startCapture() override;
    void stopCapture() override;

    // The playback streams (sink-input indexes) heard right now; for a
    // default-output recording, none. Thread-safe.
    std::vector<std::uint32_t> attachedPlaybackStreams();
    // The output whose monitor is heard (default-output recordings). Thread-safe.
    std::string monitoredSinkName();

private:
    struct Attached {
        std::unique_ptr<PulseInput> input;
        std::uint32_t sinkIndex = 0;
        std::string sinkName;
        // Re-attachments in the current window, to stop a stream that fails at once every time.
        int recentFailures = 0;
        std::chrono::steady_clock::time_point failureWindowStart{};
    };

    bool includesApplications() const;
    bool matches(const PulseSinkInputInfo& info) const;

    // All below run on the event thread with the lock held.
    void begin();
    void tick();
    void deliver(const SampleBuffer& buffer);
    void fail(const std::string& message);
    void requestSinkInput(std::uint32_t index);
    void resync();
    void onSinkInput(const PulseSinkInputInfo& info);
    void onSink(const PulseSinkInfo& info);
    void attachPlayback(std::uint32_t sinkInput, std::uint32_t sinkIndex);
    void detachPlayback(std::uint32_t sinkInput);
    void requestDefaults();
    void onDefaults(const std::string& defaultSink);
    void attachMonitor(const PulseSinkInfo& sink);
    void onInputFailed(std::uint32_t key, const std::string& reason);
    void recheckFailed();
    void finishInitialSync();

    static void subscriptionEvent(pa_context* context, int type, std::uint32_t index, void* userdata);
    static void sinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void sinkInputList(pa_context* context, const pa_sink_input_info* info, int eol, void* userdata);
    static void sinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void defaultSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata);
    static void timerFired(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* userdata);
    static void deferredRecheck(pa_mainloop_api* api, void* userdata);

    AudioStreamConfiguration configuration_;
    CaptureStreamHandlers handlers_;
    std::function<MediaTime()> hostTime_;
    Options options_;
    std::set<std::int32_t> processIDs_;
    std::set<std::string> binaryNames_;

    std::unique_ptr<PulseConnection> connection_;
    std::optional<AudioMixer> mixer_;
    pa_time_event* timer_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    bool failureReported_ = false;
    // Known outputs by index; playback streams whose output is not known yet wait in pendingSinks_.
    std::map<std::uint32_t, PulseSinkInfo> sinks_;
    std::map<std::uint32_t, std::uint32_t> pendingSinks_;  // sink input -> sink index
    std::map<std::uint32_t, Attached> attached_;           // by sink input; the default monitor under monitorKey
    std::set<std::uint32_t> failedKeys_;
    bool recheckScheduled_ = false;
    bool resyncRunning_ = false;
    bool resyncAgain_ = false;
    std::set<std::uint32_t> resyncSeen_;
    PulseWaiter initialSync_;
    bool initialSyncDone_ = false;
    std::string wantedDefaultSink_;
    std::string failureReason_;
    int monitorFailures_ = 0;
    std::chrono::steady_clock::time_point monitorFailureWindow_{};
};

}  // namespace murmelode
