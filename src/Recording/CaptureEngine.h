#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Recording/AudioSettings.h"
#include "Recording/CaptureConfiguration.h"
#include "Recording/CaptureResult.h"
#include "Recording/CaptureSources.h"
#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

class SerialQueue;
class TrackWriter;

// Records one recording: meeting audio, microphone and optionally the screen,
// each into its own track file, all on one host-clock timeline that starts when
// capture starts. Paused time is cut from every track alike, each sample kept or
// dropped by its own time (a late track's buffer is cut at a pause's edge); a
// writer that fails reaches failureHandler as a failed stream does; a muted microphone
// goes on as silence; a track whose clock is more than 2 seconds off the host
// clock is moved onto it at its first sample.
//
// Threads: start() and stop() do their blocking work on the worker pool and
// resume on the main executor. Every sample, level computation, pause and mute
// runs on the engine's one serial capture queue. Level and failure reports reach
// the main executor asynchronously; the handlers are read there, so set them
// before start().
//
// Lifetime: create with std::make_shared; one engine per recording. Dropping the
// engine (also after a failed or abandoned start) stops every source, finishes
// what was written and joins every thread; no report reaches a destroyed engine.
class CaptureEngine : public std::enable_shared_from_this<CaptureEngine> {
public:
    enum class Kind { meeting, microphone, screen };

    explicit CaptureEngine(CapturePlatform platform,
                           std::shared_ptr<Executor> mainExecutor = murmelode::mainExecutor());
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    // The encoder settings of a quality for a channel count, shared with the
    // final render.
    static AudioSettings audioSettings(AudioQuality quality, int channels);

    // Throws CaptureError::microphonePermissionDenied unless access is granted,
    // asking first when it was never asked. Blocks while the user answers.
    static void ensureMicrophoneAccess(CapturePermissions& permissions);

    // The name of a display for the user.
    static std::string screenName(std::uint32_t displayID, const std::vector<CaptureScreen>& screens);

    // The level of an audio sample, 0 to 1: its RMS in dBFS mapped linearly from
    // -60 dB (0) to 0 dB (1). 16-bit integer and 32-bit float data are read.
    static float level(const SampleBuffer& sample);

    // Sets up the sources and writers and starts them; resumes once every source
    // runs. Throws CaptureError, a writer's error or a backend's error. Once.
    Task<void> start(CaptureConfiguration configuration);
    // Stops the sources, then finishes the track files. Never throws.
    Task<CaptureResult> stop();

    // Take effect on the capture queue; return at once.
    void setPaused(bool paused);
    void setMicrophoneMuted(bool muted);

    // What the video shows, for the user; set by a successful start with video.
    const std::optional<std::string>& videoDescription() const { return videoDescription_; }

    // Receive (microphone level, meeting level) and stream failures on the main executor.
    std::function<void(float, float)> levelHandler;
    std::function<void(std::exception_ptr)> failureHandler;

    // Returns after every capture-queue job queued before the call has run.
    void waitForCaptureQueue();

private:
    static Task<void> startTask(std::shared_ptr<CaptureEngine> self, CaptureConfiguration configuration);
    static Task<CaptureResult> stopTask(std::shared_ptr<CaptureEngine> self);

    void startSources(const CaptureConfiguration& configuration);
    void makeStreams(const CaptureConfiguration& configuration);
    std::unique_ptr<MicrophoneSession> makeMicrophoneSession(const std::optional<std::string>& deviceID);
    CaptureResult stopSources();
    void stopSourcesQuietly();

    // Called by the sources on their own threads.
    void deliver(Kind kind, const SampleBuffer& sample);
    void reportFailure(std::exception_ptr error);

    // Capture queue only.
    void handle(Kind kind, const SampleBuffer& sample);
    void checkLevelReport();
    void write(Kind kind, const SampleBuffer& piece, MediaTime hostTime);
    MediaTime pausedBefore(MediaTime hostTime) const;
    TrackWriter* writerFor(Kind kind) const;

    CapturePlatform platform_;
    std::shared_ptr<Executor> executor_;
    std::weak_ptr<CaptureEngine> weakSelf_;
    std::unique_ptr<SerialQueue> queue_;

    std::unique_ptr<CaptureStream> stream_;
    std::unique_ptr<CaptureStream> videoStream_;
    std::optional<std::string> videoDescription_;
    std::unique_ptr<MicrophoneSession> micSession_;
    std::unique_ptr<TrackWriter> meetingWriter_;
    std::unique_ptr<TrackWriter> micWriter_;
    std::unique_ptr<TrackWriter> screenWriter_;
    bool started_ = false;
    bool finished_ = false;
    CaptureResult result_;

    // Capture queue state.
    MediaTime sessionStart_ = MediaTime::invalid();
    bool stopped_ = false;
    bool isPaused_ = false;
    bool isMicMuted_ = false;
    MediaTime pauseBegan_ = MediaTime::invalid();
    MediaTime pausedTotal_ = MediaTime::zero();
    // Every pause in host time; the last one has no end while it lasts. Samples
    // arrive late, so each is kept or dropped by its own time, not its arrival.
    struct PauseSpan {
        MediaTime begin;
        MediaTime end;
    };
    std::vector<PauseSpan> pauses_;
    std::map<Kind, MediaTime> clockOffsets_;
    float meetingLevel_ = 0;
    float micLevel_ = 0;
    double lastLevelReport_ = 0;
};

}  // namespace murmelode
