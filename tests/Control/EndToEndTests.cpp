// The controller over the real capture engine (on fake sources), the real media
// processor and the real store: track files are written, rendered and measured.

#include "Control/CaptureSession.h"
#include "support/ControllerHarness.h"
#include "Control/MediaProcessing.h"
#include "Recording/SampleBuffer.h"
#include "support/FakeCapturePlatform.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace murmelode;
using namespace murmelode::test;

namespace {

using Phase = AppController::Phase;

constexpr int rate = 48000;
constexpr int bufferFrames = 960;  // 20 ms

// Each test pushes tone buffers through a real capture engine and waits for the controller by
// running the one executor, which serves the controller, the capture sessions and the
// main-executor hook alike. The constructor installs that hook before a controller exists.
class EndToEndTest : public ControllerTest {
protected:
    FakeCapturePlatform fakes;

    EndToEndTest() { setMainExecutor(exec); }
    ~EndToEndTest() override {
        // The order matters: the controller goes before the last runUntilIdle(), so that tasks
        // left queued by its destruction still run, and the main executor is unset only after
        // that.
        finishEverything();
        controller.reset();
        exec->runUntilIdle();
        setMainExecutor(nullptr);
    }

    void makeRealController() {
        AppController::Collaborators c;
        c.settings = settings;
        c.store = store;
        c.zoom = zoom;
        c.permissions = permissions;
        // Only the platform under the engine is faked. Sharing exec with the controller lets run()
        // move both along.
        c.makeCaptureSession = captureEngineSessions(fakes.platform(), exec);
        c.media = makeMediaProcessing();
        c.zoomMute = zoomMute;
        c.notifier = notifier;
        c.prompt = prompt;
        c.accessibility = accessibility;
        c.pointer = pointer;
        c.now = [this] { return now(); };
        c.executor = exec;
        controller = AppController::create(std::move(c));
    }

    // Seconds of a 440 Hz tone from the source, in 20 ms buffers on the host clock,
    // the main executor running between buffers.
    void play(FakeSource& source, int channels, double seconds) {
        const MediaTime anchor = fakes.clock->now();
        // Whole buffers only: 2.0 s is 96000 frames and gives 100 buffers, while 0.03 s is 1440
        // frames and gives 1, the rest being dropped.
        const auto count = static_cast<std::int64_t>(std::llround(seconds * rate)) / bufferFrames;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t first = i * bufferFrames;
            // The time is worked out from the frame index instead of adding up 20 ms steps, so no
            // rounding error builds up. Buffer 50 starts at frame 48000, exactly 1 s after the
            // anchor.
            const MediaTime at = anchor + MediaTime(first, rate);
            // The clock moves before the push, so a buffer never carries a time ahead of the host
            // clock.
            fakes.clock->set(at);
            std::vector<float> samples(static_cast<std::size_t>(bufferFrames) * channels);
            // Counting from first + f keeps the sine continuous across buffers. The samples are
            // interleaved: with 2 channels, frame 3 fills indexes 6 and 7.
            for (int f = 0; f < bufferFrames; ++f)
                for (int c = 0; c < channels; ++c)
                    samples[f * channels + c] = float(0.3 * std::sin(2 * M_PI * 440 * double(first + f) / rate));
            source.push(SampleBuffer::audioFloat(rate, channels, samples, at));
            exec->advanceBy(double(bufferFrames) / rate);
        }
    }
};

TEST_F(EndToEndTest, InPersonRecordingIsCapturedRenderedAndMeasured) {
    makeRealController();
    controller->startRecording(RecordingSource::inPerson);
    run();
    ASSERT_EQ(controller->phase.get(), Phase::recording) << controller->errorMessage.get().value_or("");
    auto recording = *controller->active.get();
    play(*fakes.microphones->source, 1, 2.0);
    // Levels come from the capture queue's own thread: on a busy machine the last
    // report can still be on its way when the buffers have all been pushed.
    for (int i = 0; i < 500 && controller->micLevel.get() <= 0.0f; ++i) {
        // This sleeps in real time because advancing the test executor does not move the capture
        // thread. After 500 rounds of 10 ms, about 5 s, the loop gives up and the expectation
        // below fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run();
    }
    EXPECT_GT(controller->micLevel.get(), 0.0f);
    controller->stopRecording();
    run();
    ASSERT_EQ(controller->phase.get(), Phase::idle);
    auto done = store->recording(recording.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, ProcessingState::ready) << done->lastError.value_or("");
    EXPECT_TRUE(done->hasMicrophoneTrack);
    EXPECT_FALSE(done->hasMeetingTrack);
    ASSERT_TRUE(done->mediaFileName);
    EXPECT_EQ(*done->mediaFileName, recording.folder.filename().string() + ".m4a");
    EXPECT_TRUE(fs::exists(recording.folder / *done->mediaFileName));
    EXPECT_NEAR(done->duration, 2.0, 0.2);
    ASSERT_FALSE(notifier->posted.empty());
    EXPECT_EQ(notifier->posted.back().title, "Recording saved");
    EXPECT_TRUE(controller->activities.get().empty());
}

TEST_F(EndToEndTest, StreamFailureStopsTheRecordingAndKeepsWhatWasCaptured) {
    // Only the microphone gets samples in this test, so without it there would be no captured
    // audio to keep.
    settings->includeMicrophone.set(true);
    makeRealController();
    controller->startRecording(RecordingSource::systemAudio);
    run();
    ASSERT_EQ(controller->phase.get(), Phase::recording) << controller->errorMessage.get().value_or("");
    auto id = controller->active.get()->id;
    play(*fakes.microphones->source, 1, 1.0);
    fakes.streams->audio->fail(std::make_exception_ptr(std::runtime_error("The audio server went away.")));
    run();
    EXPECT_EQ(controller->errorMessage.get(), "Recording was interrupted: The audio server went away.");
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    auto done = store->recording(id);
    EXPECT_EQ(done->state, ProcessingState::ready) << done->lastError.value_or("");
    EXPECT_TRUE(done->hasMicrophoneTrack);
    // The system audio stream failed before delivering a single buffer, so no meeting track may be
    // recorded even though that was the chosen source.
    EXPECT_FALSE(done->hasMeetingTrack);
}

TEST_F(EndToEndTest, MissingMicrophonePermissionFailsTheStartAsAPermissionProblem) {
    // The denial sits in the capture platform's permissions, which are separate from the
    // permissions object handed to the controller.
    fakes.permissions->microphone = AuthorizationStatus::denied;
    makeRealController();
    controller->startRecording(RecordingSource::inPerson);
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_TRUE(controller->permissionProblem.get());
    // A failed start has to leave neither a record in the store nor an entry in the library
    // folder.
    EXPECT_TRUE(store->recordings().empty());
    EXPECT_TRUE(libraryEntries().empty());
}

}  // namespace
