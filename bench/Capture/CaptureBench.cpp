// CPU cost of the track writer: an hour of synthetic 48 kHz stereo audio in
// 20 ms buffers through the fragmented AAC writer at `high`.
//
// Usage: capture_bench [seconds of audio = 3600] [quality = high] [folder = /tmp]
// Prints CPU seconds (user + system, every thread) per hour of audio.

#include "Core/Log.h"
#include "Core/SettingsEnums.h"
#include "Recording/TrackWriter.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace murmelode;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 3600.0;
    const AudioQuality quality = argc > 2 ? loadEnum<AudioQuality>(argv[2]) : AudioQuality::high;
    const std::filesystem::path folder = argc > 3 ? argv[3] : std::filesystem::temp_directory_path();
    const auto path = folder / ("murmelode-bench-" + std::to_string(::getpid()) + ".m4a");

    constexpr int rate = 48000;
    constexpr int frames = 960;  // 20 ms, as the capture sources deliver
    // Ten seconds of speech-like material (a gliding tone with noise), cycled,
    // so making the input costs next to nothing.
    std::vector<float> material(static_cast<std::size_t>(rate) * 10 * 2);
    std::mt19937 rng(42);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    double phase = 0;
    for (std::size_t i = 0; i < material.size() / 2; ++i) {
        const double hz = 180 + 120 * std::sin(2 * M_PI * double(i) / rate / 3.0);
        phase += 2 * M_PI * hz / rate;
        const float v = 0.3f * float(std::sin(phase)) + noise(rng);
        material[2 * i] = v;
        material[2 * i + 1] = 0.8f * v + noise(rng);
    }

    TrackWriter::Options options;
    options.expectsMediaDataInRealTime = false;  // measure the encoder, not drops
    const MediaTime start = MediaTime::fromNanoseconds(3'600'000'000'000);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    {
        TrackWriter writer(path, TrackFileType::appleM4A, TrackMediaType::audio, audioSettings(quality, 2), options);
        if (!writer.startWriting()) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), writer.error().c_str());
            return 1;
        }
        writer.startSession(start);
        const auto total = static_cast<std::int64_t>(seconds * rate) / frames;
        const std::size_t cycle = material.size() / 2 / frames;
        for (std::int64_t k = 0; k < total; ++k) {
            const float* p = material.data() + (static_cast<std::size_t>(k) % cycle) * frames * 2;
            writer.append(SampleBuffer::audioFloat(rate, 2, std::span<const float>(p, frames * 2),
                                                   start + MediaTime(k * frames, rate)));
        }
        Log::setSink([](const std::string&) {});
        if (!writer.finish()) {
            std::fprintf(stderr, "the track did not finish: %s\n", writer.error().c_str());
            return 1;
        }
        Log::setSink(nullptr);
    }
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const auto size = std::filesystem::file_size(path);
    std::filesystem::remove(path);

    std::printf("track writer, %s, 48 kHz stereo, %.0f s of audio\n", std::string(rawValue(quality)).c_str(), seconds);
    std::printf("  CPU %.2f s, wall %.2f s, file %.1f MB\n", cpu, wall, double(size) / 1e6);
    std::printf("  CPU seconds per hour of audio: %.2f\n", cpu * 3600.0 / seconds);
    std::printf("BENCH track writer CPU, %s ours=%.3f ref=- unit=s/h\n", std::string(rawValue(quality)).c_str(),
                cpu * 3600.0 / seconds);
    return 0;
}
