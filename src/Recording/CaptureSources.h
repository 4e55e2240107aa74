#pragma once

// The platform side of a capture: what the capture engine asks of the machine's
// audio server, display server and permission system. A real backend lives in
// Platform/Linux; tests use fakes.
//
// Common rules for every interface here:
// - Times are host-clock times: CLOCK_MONOTONIC as a MediaTime. Audio buffers are
//   best stamped at the sample rate's timescale (anchor, then count samples), so
//   consecutive buffers meet exactly; a buffer's time is when its first sample
//   was heard.
// - Every call is made by the engine off the main thread and off its capture
//   queue, and may block (a server round trip, a user's answer); none is made
//   while another call on the same object is running.
// - Sample handlers may be called from any thread of the backend, one call at a
//   time per stream, and must never be called again once stop returned.
//   Handlers never block: the engine only queues the buffer. A buffer handed to
//   a handler belongs to the engine from then on (muting overwrites its data), so
//   give each buffer its own data.
// - An error is reported by throwing: CaptureError for the cases it names, any
//   std::exception with a readable what() otherwise.

#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode {

// ---- what can be captured ----

struct CaptureRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A display, with its size in points (on X11 a point is a pixel).
struct CaptureDisplay {
    std::uint32_t displayID = 0;
    double width = 0;
    double height = 0;
};

// A running application: on Linux a process, its id the application id its
// binary maps to (the Zoom client's ids begin with "us.zoom").
struct CaptureApplication {
    std::string bundleIdentifier;
    std::int32_t processID = 0;
    std::string applicationName;
};

struct CaptureWindow {
    std::uint32_t windowID = 0;
    // Process that owns the window; none when it cannot be told.
    std::optional<std::int32_t> owningProcessID;
    std::optional<std::string> title;
    CaptureRect frame;  // points
    bool isOnScreen = false;
};

// One snapshot of the displays, applications and windows, each list in the
// platform's order.
struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureApplication> applications;
    std::vector<CaptureWindow> windows;
};

// A screen as the user knows it, for naming a filmed display.
struct CaptureScreen {
    std::uint32_t displayID = 0;
    std::string localizedName;
};

class CaptureContentProvider {
public:
    virtual ~CaptureContentProvider() = default;
    // All windows, on screen or not, desktop windows included. Throws when the
    // content cannot be read (no display server, access refused).
    virtual ShareableContent shareableContent() = 0;
    // The main display's id; none when the platform has no notion of one.
    virtual std::optional<std::uint32_t> mainDisplayID() = 0;
    // The connected screens in the platform's order.
    virtual std::vector<CaptureScreen> screens() = 0;
    // Device pixels per point of the filmed screens: 1 on X11 at 96 dpi (and on
    // Xvfb), the device pixel ratio on a scaled desktop.
    virtual double pixelsPerPoint() = 0;
};

// ---- streams ----

// What a stream hears or films.
struct ContentFilter {
    enum class Kind {
        // Only the listed applications on the display.
        displayIncludingApplications,
        // Everything on the display except the listed applications.
        displayExcludingApplications,
        // One window, wherever it is and whatever covers it.
        window,
    };
    Kind kind = Kind::displayExcludingApplications;
    std::uint32_t displayID = 0;
    std::vector<CaptureApplication> applications;
    std::optional<CaptureWindow> window;
};

// The meeting-audio stream: interleaved float32 PCM at sampleRate with
// channelCount channels. Which sound it hears follows the filter's
// applications: only Zoom's, or everything but this program's own.
struct AudioStreamConfiguration {
    ContentFilter filter;
    int sampleRate = 48000;
    int channelCount = 2;
    bool excludesCurrentProcessAudio = true;
};

// The video stream: frames of exactly width × height pixels (the content scaled
// to fit with its aspect kept), at most one per minimumFrameInterval, in
// pixelFormat, each with its frame status attached. Frames are stamped on the
// host clock when captured.
struct VideoStreamConfiguration {
    ContentFilter filter;
    int width = 2;
    int height = 2;
    bool scalesToFit = true;
    bool preservesAspectRatio = true;
    MediaTime minimumFrameInterval = MediaTime(1, 1);
    PixelFormat pixelFormat = PixelFormat::nv12;
    int queueDepth = 6;
    bool showsCursor = true;
};

// Thrown by CaptureStream::startCapture when the user declined the capture;
// the engine reports it as CaptureError::screenPermissionDenied.
class CaptureDeclinedError : public std::runtime_error {
public:
    CaptureDeclinedError() : std::runtime_error("The user declined the screen capture.") {}
};

struct CaptureStreamHandlers {
    std::function<void(const SampleBuffer&)> onSample;
    // The stream stopped by itself (server gone, stream killed). Called at most
    // once, from any thread, never after stopCapture returned.
    std::function<void(std::exception_ptr)> onStopWithError;
};

// A stream created but not running. Destroying it stops it first.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Returns once samples flow; throws CaptureDeclinedError or the backend's error.
    virtual void startCapture() = 0;
    // Returns once no handler runs or will run again. Errors may be thrown and
    // are ignored by the engine. Safe to call when never started or already stopped.
    virtual void stopCapture() = 0;
};

class CaptureStreamFactory {
public:
    virtual ~CaptureStreamFactory() = default;
    // Throw the backend's error when the stream cannot be set up.
    virtual std::unique_ptr<CaptureStream> makeAudioStream(const AudioStreamConfiguration& configuration,
                                                           CaptureStreamHandlers handlers) = 0;
    virtual std::unique_ptr<CaptureStream> makeVideoStream(const VideoStreamConfiguration& configuration,
                                                           CaptureStreamHandlers handlers) = 0;
};

// ---- microphone ----

struct MicrophoneDevice {
    std::string uniqueID;  // on PulseAudio the source name
    std::string localizedName;
};

// Interleaved float32 PCM the microphone session delivers.
struct MicrophoneFormat {
    int sampleRate = 48000;
    int channels = 1;
};

// A session created but not running. Destroying it stops it first.
class MicrophoneSession {
public:
    virtual ~MicrophoneSession() = default;
    virtual void startRunning() = 0;
    // Returns once the handler runs no more. Safe when never started.
    virtual void stopRunning() = 0;
};

class MicrophoneProvider {
public:
    virtual ~MicrophoneProvider() = default;
    // The device with that unique id; none when no connected device has it.
    virtual std::optional<MicrophoneDevice> device(const std::string& uniqueID) = 0;
    // The default input; none when there is no input at all. Monitors of
    // outputs are not inputs.
    virtual std::optional<MicrophoneDevice> defaultDevice() = 0;
    // Opens the device. Throws CaptureError::microphoneUnavailable when the
    // device refuses, or the backend's error when it cannot be opened.
    // `onError` reports a session that stopped by itself while running.
    virtual std::unique_ptr<MicrophoneSession> makeSession(const MicrophoneDevice& device, MicrophoneFormat format,
                                                           std::function<void(const SampleBuffer&)> onSample,
                                                           std::function<void(std::exception_ptr)> onError) = 0;
};

// ---- permissions ----

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

// On X11 nothing asks per application, so the real backend answers granted;
// fakes can deny.
class CapturePermissions {
public:
    virtual ~CapturePermissions() = default;
    virtual AuthorizationStatus microphoneStatus() = 0;
    // Shows the system's question and waits for the answer.
    virtual bool requestMicrophoneAccess() = 0;
    virtual bool screenCaptureGranted() = 0;
    // Shows the system's prompt; does not wait.
    virtual void requestScreenCaptureAccess() = 0;
};

// ---- everything together ----

// The host clock: CLOCK_MONOTONIC, in nanoseconds.
MediaTime monotonicHostTime();

struct CapturePlatform {
    std::shared_ptr<CapturePermissions> permissions;
    std::shared_ptr<CaptureContentProvider> content;
    std::shared_ptr<CaptureStreamFactory> streams;
    std::shared_ptr<MicrophoneProvider> microphones;
    // Host-clock time now; must be the clock the sources stamp their samples on.
    std::function<MediaTime()> hostTime = monotonicHostTime;
    // This program's own application id, kept out of meeting audio and video.
    std::string ownBundleIdentifier;
};

}  // namespace murmelode
