#pragma once

#include "Recording/AudioSettings.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace murmelode::testing {

// One stretch of tone in a track: from `start` (seconds on the track's timeline)
// for `duration`; amplitude per channel (a missing channel repeats the last).
struct ToneSegment {
    double start = 0;
    double duration = 1;
    double frequency = 440;
    std::vector<float> amplitudes{0.5f};
    float noise = 0;  // amplitude of repeatable white noise added to every channel
};

// An audio track file. Segments may leave room between them.
struct ToneTrack {
    int channels = 1;
    int sampleRate = 48000;
    AudioSettings settings = audioSettings(AudioQuality::standard, 1);
    std::vector<ToneSegment> segments;
    double fragmentSeconds = 10;
};
// Written by the capture's track writer: fragmented, the first sample at its own
// time, room between segments filled with silence by the writer.
void writeToneTrack(const std::filesystem::path& file, const ToneTrack& track);
// Written by a muxer of our own with the same fragmenting, but room between
// segments stays a hole in the time stamps, as other writers leave it.
void writeToneTrackKeepingHoles(const std::filesystem::path& file, const ToneTrack& track);

// A fragmented QuickTime H.264 screen track written by the track writer:
// `frames` pictures at `fps` from `start`. Uncompressed frames (`raw`) come from a
// muxer of our own.
struct ScreenTrack {
    int width = 64;
    int height = 48;
    int fps = 10;
    int frames = 30;
    double start = 0;
    bool raw = false;  // uncompressed frames, which no MPEG-4 file can carry
    double fragmentSeconds = 10;
};
void writeScreenTrack(const std::filesystem::path& file, const ScreenTrack& track);

// What a media file holds, read back with FFmpeg.
struct StreamInfo {
    std::string codec;  // FFmpeg's codec name: "aac", "alac", "h264", …
    bool audio = false;
    bool video = false;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t bitRate = 0;
    double startTime = 0;
    double duration = 0;  // as the container states it (edit lists applied)
    std::int64_t packets = 0;
};
struct FileInfo {
    std::string majorBrand;
    std::vector<StreamInfo> streams;
    const StreamInfo* firstAudio() const;
    const StreamInfo* firstVideo() const;
    int audioCount() const;
};
FileInfo probe(const std::filesystem::path& file);

// Presentation times and key-frame flags of the first video stream's packets, in file order.
struct PacketTime {
    double time = 0;
    bool key = false;
};
std::vector<PacketTime> videoPackets(const std::filesystem::path& file);

// The decoded audio of the first audio stream: planar float, with the time of
// its first sample.
struct DecodedAudio {
    int sampleRate = 0;
    std::vector<std::vector<float>> planes;
    double startTime = 0;
    std::size_t frames() const { return planes.empty() ? 0 : planes[0].size(); }
    double seconds() const { return sampleRate ? static_cast<double>(frames()) / sampleRate : 0; }
};
DecodedAudio decodeAudio(const std::filesystem::path& file);

// Amplitude of a sine of `frequency` in samples [from, from + count) of one channel.
double toneAmplitude(const std::vector<float>& samples, int sampleRate, double frequency, std::size_t from,
                     std::size_t count);
// The first time (seconds from the first sample) at which `frequency` is present
// with at least `amplitude`, searched in 5 ms steps over 20 ms windows; -1 when never.
double toneOnset(const std::vector<float>& samples, int sampleRate, double frequency, double amplitude);
// The first time after `after` at which `frequency` falls below `amplitude`; -1 when never.
double toneEnd(const std::vector<float>& samples, int sampleRate, double frequency, double amplitude, double after);

// The last picture of the first video stream in 8-bit RGB, converted as a player
// does: with the matrix and range the stream states, and, where it states none,
// BT.709 for HD pictures (BT.601 below) at video range.
struct RgbPicture {
    int width = 0;
    int height = 0;
    // The stream's colour tags as FFmpeg names them ("tv", "bt709", "unknown", …).
    std::string range;
    std::string space;
    std::string primaries;
    std::string transfer;
    std::vector<std::uint8_t> rgb;  // rows of width × 3 bytes
    struct Rgb {
        int r = 0, g = 0, b = 0;
    };
    Rgb at(int x, int y) const;
};
RgbPicture lastPictureRgb(const std::filesystem::path& file);

// The top-level boxes of an MP4/QuickTime file: type, offset and size.
struct Box {
    std::string type;
    std::int64_t offset = 0;
    std::int64_t size = 0;
};
std::vector<Box> topLevelBoxes(const std::filesystem::path& file);

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace murmelode::testing
