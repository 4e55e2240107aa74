#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace murmelode::test {

// What libavformat reads back from a track file.
struct ProbedStream {
    std::string codec;  // FFmpeg's codec name: "aac", "alac", "h264"
    bool isAudio = false;
    int sampleRate = 0;
    int channels = 0;
    int bitsPerRawSample = 0;
    int width = 0;
    int height = 0;
    double startTime = 0;  // seconds, after the file's edit list
    double duration = 0;   // seconds
    std::int64_t packets = 0;
    std::int64_t payloadBytes = 0;
    double packetSeconds = 0;  // sum of packet durations
};

struct Probe {
    bool opened = false;
    std::string error;
    std::vector<ProbedStream> streams;
};

Probe probeFile(const std::filesystem::path& path);

// Every packet's times as the file stores them, in file order, in its stream's time base.
struct ProbedPacket {
    int stream = 0;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool hasPts = false;
    bool hasDts = false;
};
std::vector<ProbedPacket> readPackets(const std::filesystem::path& path);

// The first audio stream decoded to interleaved float at its own rate.
struct DecodedAudio {
    bool opened = false;
    int sampleRate = 0;
    int channels = 0;
    double firstTime = 0;  // seconds of the first decoded sample
    std::vector<float> samples;
    int errors = 0;  // read or decode failures before the end

    double seconds() const { return channels && sampleRate ? double(samples.size()) / channels / sampleRate : 0; }
    // RMS of channel 0 over [from, to) seconds of the file's timeline.
    double rms(double from, double to) const;
};

DecodedAudio decodeAudio(const std::filesystem::path& path);

// Luma and chroma samples of the last picture of the first video stream, at the
// given points (in luma pixels).
struct DecodedPicture {
    bool opened = false;
    int frames = 0;
    struct Yuv {
        int y = 0, u = 0, v = 0;
    };
    std::vector<Yuv> at;
};

DecodedPicture decodeLastPicture(const std::filesystem::path& path, const std::vector<std::pair<int, int>>& points);

}  // namespace murmelode::test
