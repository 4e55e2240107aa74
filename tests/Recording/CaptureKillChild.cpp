// Records synthetic meeting audio in real time through the capture engine for
// the given number of seconds, then stops. The kill test ends it early with
// SIGKILL to show what a crash leaves on disk.
//
// Usage: capture_kill_child <folder> <seconds>

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Recording/CaptureEngine.h"
#include "support/FakeCapturePlatform.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

Task<void> startEngine(std::shared_ptr<CaptureEngine> engine, CaptureConfiguration c, std::shared_ptr<bool> ok) {
    try {
        co_await engine->start(c);
        *ok = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start failed: %s\n", e.what());
    }
}

Task<void> stopEngine(std::shared_ptr<CaptureEngine> engine) { co_await engine->stop(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::filesystem::path folder = argv[1];
    const double seconds = std::stod(argv[2]);

    auto exec = std::make_shared<ManualExecutor>();
    setMainExecutor(exec);
    test::FakeCapturePlatform fakes;
    CapturePlatform platform = fakes.platform();
    platform.hostTime = monotonicHostTime;  // real time, as a real source stamps it
    auto engine = std::make_shared<CaptureEngine>(platform, exec);

    CaptureConfiguration c;
    c.source = RecordingSource::systemAudio;
    c.quality = AudioQuality::high;
    c.meetingTrackURL = folder / "meeting-audio.m4a";
    c.microphoneTrackURL = folder / "microphone.m4a";
    c.screenURL = folder / "screen.mov";
    auto ok = std::make_shared<bool>(false);
    spawn(exec, startEngine(engine, c, ok));
    exec->runUntilIdle();
    if (!*ok) return 1;

    // 20 ms buffers of a 440 Hz tone, each handed over when its time has come.
    std::atomic<bool> running{true};
    std::thread source([&] {
        constexpr int frames = 960;
        const auto wallStart = std::chrono::steady_clock::now();
        const MediaTime hostStart = monotonicHostTime();
        std::vector<float> s(frames * 2);
        for (std::int64_t k = 0; running; ++k) {
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(20 * (k + 1)));
            for (int i = 0; i < frames; ++i) {
                const float v = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(k * frames + i) / 48000));
                s[2 * i] = s[2 * i + 1] = v;
            }
            fakes.streams->audio->push(SampleBuffer::audioFloat(48000, 2, s, hostStart + MediaTime(k * frames, 48000)));
        }
    });
    std::printf("recording\n");
    std::fflush(stdout);

    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    spawn(exec, stopEngine(engine));
    exec->runUntilIdle();
    running = false;
    source.join();
    engine.reset();
    setMainExecutor(nullptr);
    return 0;
}
