#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// Tests of a real service skip when it is not there, except in the suite run
// with the services started (MURMELODE_TEST_SERVICES=1), where that is a failure.
bool pulseAvailable();
bool displayAvailable();
bool servicesExpected();

#define MURMELODE_REQUIRE_PULSE()                                                                         \
    do {                                                                                                  \
        if (!::murmelode::test::pulseAvailable()) {                                                       \
            if (::murmelode::test::servicesExpected()) FAIL() << "The test sound server is not running."; \
            GTEST_SKIP() << "No test sound server (MURMELODE_TEST_PULSE is unset).";                      \
        }                                                                                                 \
    } while (0)

#define MURMELODE_REQUIRE_DISPLAY()                                                                   \
    do {                                                                                              \
        if (!::murmelode::test::displayAvailable()) {                                                 \
            if (::murmelode::test::servicesExpected()) FAIL() << "The test X server is not running."; \
            GTEST_SKIP() << "No X server (DISPLAY is unset).";                                        \
        }                                                                                             \
    } while (0)

// A folder removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
};

// Runs a command to its end; its exit status, and its output in `output` when given.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// A 16-bit stereo 48 kHz WAV file of a sine.
void writeToneWav(const std::filesystem::path& path, double frequency, double seconds, double amplitude = 0.5);

// A copy of a program under another name: the sound server then names the
// process after the copy (a "zoom" that plays a tone).
std::filesystem::path copyProgram(const std::string& program, const std::filesystem::path& folder,
                                  const std::string& name);

// Plays a WAV file into a sink, as a process named after `program` (a copy of
// paplay), with enough queued at the server to ride out a busy machine.
std::vector<std::string> playCommand(const std::filesystem::path& program, const std::filesystem::path& wav,
                                     const std::string& sink);

// Amplitude of one frequency in channel 0 of interleaved samples (Goertzel):
// a full-scale sine gives 1.
double toneAmplitude(const std::vector<float>& interleaved, int channels, int sampleRate, double frequency);

// Polls until `condition` holds; false at the time-out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// Waits until the test sound server answers and holds what scripts/services
// loads (outputs "spk" and "mic", input "virtmic"): a just-started server on a
// busy machine may be slow to answer. Empty when ready, else what was missing
// at the time-out.
std::string waitForTestSoundServer(std::chrono::milliseconds timeout);

// The first sink input of a process, from the sound server.
std::optional<std::uint32_t> sinkInputOfProcess(pid_t pid);

// ---- X windows ----

// A top-level window of the test on its own X connection, filled with one
// colour (0xRRGGBB), mapped at its position (no window manager runs), with
// _NET_WM_PID and a title.
class TestWindow {
public:
    TestWindow(int x, int y, int width, int height, std::uint32_t colour, const std::string& title,
               std::optional<std::int32_t> pid = std::nullopt);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return window_; }
    void resize(int width, int height);
    void raise();
    // Waits until the server has handled every request so far.
    void sync();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::uint32_t window_ = 0;
};

// Moves the pointer to root coordinates.
void warpPointer(int x, int y);

// What the screen shows at root coordinates (0xRRGGBB), read from the server.
std::optional<std::uint32_t> screenPixel(int x, int y);

// ---- media files read back ----

struct DecodedAudio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    double seconds() const { return channels && sampleRate ? double(samples.size()) / channels / sampleRate : 0; }
};
DecodedAudio decodeAudio(const std::filesystem::path& path);

struct DecodedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double firstTime = 0;
    double lastTime = 0;
    // Luma and chroma at the centre of the last frame.
    int centreY = 0;
    int centreU = 0;
    int centreV = 0;
};
DecodedVideo decodeVideo(const std::filesystem::path& path);

}  // namespace murmelode::test
