/*
 * Imitates the capture side of a machine in memory, so an engine can run without devices. The
 * platform struct bundles the fakes and hands the engine shared pointers to them, so what a test
 * changes later is seen by the engine too. The stream and microphone factories move the engine's
 * handlers into a FakeSource, and the stream or session they return only starts and stops that
 * source. Samples and errors the test pushes then pass through the source to the engine, as long
 * as it is running.
 */
#pragma once

// Fake capture sources: the test decides what the machine offers, pushes samples
// with host-clock times of its choosing and moves a manual host clock.

#include "Recording/CaptureError.h"
#include "Recording/CaptureSources.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// A host clock the test sets; starts far from zero like a running machine's.
class FakeHostClock {
public:
    MediaTime now() const { return MediaTime::fromNanoseconds(ns_.load()); }
    void set(MediaTime t) { ns_.store(t.valueAt(1'000'000'000)); }
    // Rounds to whole nanoseconds, so 0.5 adds 500,000,000; a negative value moves the clock back.
    // The atomic lets a test move it while another thread reads.
    void advance(double seconds) { ns_.fetch_add(static_cast<std::int64_t>(std::llround(seconds * 1e9))); }
    // Captures the bare pointer, so the clock must outlive the returned function.
    std::function<MediaTime()> function() {
        return [this] { return now(); };
    }

private:
    std::atomic<std::int64_t> ns_{3'600'000'000'000};  // one hour of uptime
};

class FakePermissions : public CapturePermissions {
public:
    AuthorizationStatus microphone = AuthorizationStatus::authorized;
    bool answerWhenAsked = true;
    bool screenGranted = true;
    int microphoneRequests = 0;
    int screenRequests = 0;

    AuthorizationStatus microphoneStatus() override { return microphone; }
    bool requestMicrophoneAccess() override {
        ++microphoneRequests;
        // The answer also becomes the status, so a later microphoneStatus agrees with what the
        // request returned.
        microphone = answerWhenAsked ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        return answerWhenAsked;
    }
    bool screenCaptureGranted() override { return screenGranted; }
    // Asking grants nothing: `screenGranted` stays as the test set it.
    void requestScreenCaptureAccess() override { ++screenRequests; }
};

class FakeContentProvider : public CaptureContentProvider {
public:
    ShareableContent content;
    std::optional<std::uint32_t> mainDisplay;
    std::vector<CaptureScreen> screenList;
    double pixelRatio = 1.0;
    bool unreadable = false;

    // One display with ID 1 appears in the content, as the main display and in the screen list. A
    // test that changes one of these must change the others if they are to agree.
    FakeContentProvider() {
        content.displays.push_back({1, 1280, 800});
        mainDisplay = 1;
        screenList.push_back({1, "Built-in Display"});
    }

    ShareableContent shareableContent() override {
        if (unreadable) throw std::runtime_error("The display server can't be reached.");
        return content;
    }
    std::optional<std::uint32_t> mainDisplayID() override { return mainDisplay; }
    std::vector<CaptureScreen> screens() override { return screenList; }
    double pixelsPerPoint() override { return pixelRatio; }

    void addZoom(std::int32_t pid = 4242) { content.applications.push_back({"us.zoom.xos", pid, "zoom"}); }
};

// A stream or session the test drives: push() hands a sample to the engine on
// the calling thread, as a backend's thread would.
class FakeSource {
public:
    std::function<void(const SampleBuffer&)> onSample;
    std::function<void(std::exception_ptr)> onError;
    std::exception_ptr startError;
    std::exception_ptr stopError;
    std::atomic<bool> running{false};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

    // The lock is held during the handler, so stop() waits for a sample in progress and none
    // arrives after it has returned. The handler must not start, stop or fail the same source on
    // this thread, since the mutex is not recursive.
    void push(const SampleBuffer& s) {
        std::lock_guard lock(mutex_);
        if (running && onSample) onSample(s);
    }
    // Reports an error only while running, then ends the run, so a second fail() without a new
    // start is dropped.
    void fail(std::exception_ptr e) {
        std::lock_guard lock(mutex_);
        if (running && onError) onError(e);
        running = false;
    }
    void start() {
        ++starts;
        // A failing start is counted but leaves `running` false, so pushed samples are still
        // dropped.
        if (startError) std::rethrow_exception(startError);
        std::lock_guard lock(mutex_);
        running = true;
    }
    void stop() {
        ++stops;
        {
            // The flag is cleared before any stop error is thrown, so even a failed stop ends the
            // samples.
            std::lock_guard lock(mutex_);
            running = false;
        }
        if (stopError) std::rethrow_exception(stopError);
    }

private:
    std::mutex mutex_;
};

class FakeStream : public CaptureStream {
public:
    explicit FakeStream(std::shared_ptr<FakeSource> source) : source_(std::move(source)) {}
    // Destroying the stream stops the source once more: one stopCapture followed by destruction
    // leaves `stops` at 2. A stop error is swallowed because an exception leaving a destructor
    // would end the program.
    ~FakeStream() override {
        try {
            source_->stop();
        } catch (...) {
        }
    }
    void startCapture() override { source_->start(); }
    void stopCapture() override { source_->stop(); }

private:
    std::shared_ptr<FakeSource> source_;
};

class FakeStreamFactory : public CaptureStreamFactory {
public:
    std::shared_ptr<FakeSource> audio = std::make_shared<FakeSource>();
    std::shared_ptr<FakeSource> video = std::make_shared<FakeSource>();
    std::optional<AudioStreamConfiguration> audioConfiguration;
    std::optional<VideoStreamConfiguration> videoConfiguration;

    // Each call overwrites the configuration and handlers in the one audio source, so pushed
    // samples reach the handlers of the latest stream.
    std::unique_ptr<CaptureStream> makeAudioStream(const AudioStreamConfiguration& c,
                                                   CaptureStreamHandlers handlers) override {
        audioConfiguration = c;
        audio->onSample = std::move(handlers.onSample);
        audio->onError = std::move(handlers.onStopWithError);
        return std::make_unique<FakeStream>(audio);
    }
    std::unique_ptr<CaptureStream> makeVideoStream(const VideoStreamConfiguration& c,
                                                   CaptureStreamHandlers handlers) override {
        videoConfiguration = c;
        video->onSample = std::move(handlers.onSample);
        video->onError = std::move(handlers.onStopWithError);
        return std::make_unique<FakeStream>(video);
    }
};

class FakeMicrophoneSession : public MicrophoneSession {
public:
    explicit FakeMicrophoneSession(std::shared_ptr<FakeSource> source) : source_(std::move(source)) {}
    // Counts a stop and swallows its error, as FakeStream does.
    ~FakeMicrophoneSession() override {
        try {
            source_->stop();
        } catch (...) {
        }
    }
    void startRunning() override { source_->start(); }
    void stopRunning() override { source_->stop(); }

private:
    std::shared_ptr<FakeSource> source_;
};

class FakeMicrophoneProvider : public MicrophoneProvider {
public:
    std::vector<MicrophoneDevice> devices{{"alsa_input.usb-mic", "USB Microphone"}, {"alsa_input.builtin", "Built-in"}};
    // Names the second device in the list, so picking the first is distinguishable from picking
    // the default.
    std::optional<std::string> defaultID = std::string("alsa_input.builtin");
    bool refuses = false;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::optional<MicrophoneDevice> opened;
    std::vector<std::string> lookedUp;

    std::optional<MicrophoneDevice> device(const std::string& uniqueID) override {
        // Noted before the search, so IDs that match no device are kept too.
        lookedUp.push_back(uniqueID);
        for (const auto& d : devices)
            if (d.uniqueID == uniqueID) return d;
        return std::nullopt;
    }
    std::optional<MicrophoneDevice> defaultDevice() override {
        if (!defaultID) return std::nullopt;
        // An ID with no matching device gives none, as when a test removes the built-in microphone
        // from the list.
        for (const auto& d : devices)
            if (d.uniqueID == *defaultID) return d;
        return std::nullopt;
    }
    std::unique_ptr<MicrophoneSession> makeSession(const MicrophoneDevice& d, MicrophoneFormat,
                                                   std::function<void(const SampleBuffer&)> onSample,
                                                   std::function<void(std::exception_ptr)> onError) override {
        // Thrown before anything is stored, so `opened` and the handlers keep their earlier
        // values.
        if (refuses) throw CaptureError::microphoneUnavailable();
        opened = d;
        source->onSample = std::move(onSample);
        source->onError = std::move(onError);
        return std::make_unique<FakeMicrophoneSession>(source);
    }
};

// Everything together, with the engine wired to the fake clock.
struct FakeCapturePlatform {
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeContentProvider> content = std::make_shared<FakeContentProvider>();
    std::shared_ptr<FakeStreamFactory> streams = std::make_shared<FakeStreamFactory>();
    std::shared_ptr<FakeMicrophoneProvider> microphones = std::make_shared<FakeMicrophoneProvider>();
    std::shared_ptr<FakeHostClock> clock = std::make_shared<FakeHostClock>();

    CapturePlatform platform() {
        CapturePlatform p;
        p.permissions = permissions;
        p.content = content;
        p.streams = streams;
        p.microphones = microphones;
        // Holds its own share of the clock, so the engine may read it after this struct is gone.
        p.hostTime = [c = clock] { return c->now(); };
        p.ownBundleIdentifier = "com.murmelode.Murmelode";
        return p;
    }
};

}  // namespace murmelode::test
