#pragma once

#include "Recording/MediaFFmpeg.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace murmelode::media {

// The form every track is brought to before the tracks are summed: planar
// 32-bit float at the written file's rate and channel count.
struct MixFormat {
    int sampleRate = 48000;
    int channels = 2;
};

// Planar float samples waiting to be mixed; appended at the back, taken from the front.
class PlanarBuffer {
public:
    explicit PlanarBuffer(int channels) : planes_(channels) {}

    std::int64_t size() const { return static_cast<std::int64_t>(planes_.front().size()) - start_; }
    // Room for `count` more samples at the back; returns the write pointers.
    std::vector<float*> reserveBack(int count);
    // Keeps `count` of the samples reserved last.
    void commitBack(int reserved, int count);
    void appendSilence(std::int64_t count);
    // Adds the first `count` samples into `mix` (one pointer per channel) and drops them.
    void addFrontInto(float* const* mix, int count);

private:
    std::vector<std::vector<float>> planes_;
    std::int64_t start_ = 0;
};

// One audio stream of one file laid onto the render's timeline: every decoded
// frame goes at its own time (silence before a track's first sample and in any
// gap, overlaps trimmed), resampled to the mix format with unity-gain channel
// matrices. Used by one thread at a time.
class AudioTrack {
public:
    // Every audio stream of `file` that holds at least one packet, in stream order.
    // Throws MediaError when the file cannot be opened as media.
    static std::vector<std::unique_ptr<AudioTrack>> open(const std::filesystem::path& file);

    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;
    ~AudioTrack();

    // Prepares decoding for a timeline that begins at `origin` seconds of the file's
    // own time. Throws MediaError.
    void start(double origin, MixFormat format);

    // Adds the track's next `count` samples into `mix` and returns how many it had
    // (fewer only at its end). Throws MediaError on a read or decode failure; damage
    // at the end of a file ends the track instead.
    int addInto(float* const* mix, int count);

    const std::filesystem::path& file() const { return file_; }

    // A reader of its own over the same stream, not yet started. Safe while this
    // track is in use on another thread. Throws MediaError.
    std::unique_ptr<AudioTrack> reopen() const;

    // Where the container says the stream ends, in seconds of the file's own
    // time; 0 when it does not say.
    double statedEnd() const;

private:
    AudioTrack(std::filesystem::path file, InputContext input, int stream, Packet first);

    void step();
    bool readPacket();
    void sendPacket(AVPacket* packet);
    void endDemux();
    bool decodeFrame();
    void place();
    void setUpResampler();
    void feedFrame();
    void feedSilence(std::int64_t inputSamples);
    void convert(const std::uint8_t** input, int inputSamples);
    void flushResampler();
    void endOfInput();
    double outputPosition() const;

    std::filesystem::path file_;
    InputContext input_;
    int stream_;
    Packet pending_;  // the packet the probe read, still to be decoded
    Packet packet_;
    Frame frame_;
    CodecContext decoder_;
    Resampler resampler_;
    MixFormat format_;
    double origin_ = 0;
    double timeBase_ = 0;
    int inputRate_ = 0;
    int inputFormat_ = -1;
    AVChannelLayout inputLayout_{};
    double basePosition_ = 0;    // mix position where the current resampler began
    std::int64_t fedInput_ = 0;  // input samples given to that resampler, silence included
    std::int64_t pendingSilence_ = 0;
    int frameOffset_ = 0;  // samples of frame_ already consumed or trimmed
    bool frameReady_ = false;
    bool placedFirst_ = false;  // a frame has been put on the timeline
    bool demuxEnded_ = false;
    bool finished_ = false;
    bool reportedDamage_ = false;
    std::vector<std::uint8_t*> silence_;  // one buffer of input-format silence
    std::uint8_t* silenceData_ = nullptr;
    int silenceSamples_ = 0;
    PlanarBuffer buffer_;
};

}  // namespace murmelode::media
