#pragma once

#include "Recording/MediaTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace murmelode {

// Interleaved linear PCM. Capture sources deliver 32-bit float at 48 kHz.
struct AudioFormat {
    int sampleRate = 48000;
    int channels = 1;
    int bitsPerChannel = 32;
    bool isFloat = true;

    int bytesPerFrame() const { return channels * bitsPerChannel / 8; }
    static AudioFormat float32(int sampleRate, int channels) { return {sampleRate, channels, 32, true}; }
    static AudioFormat int16(int sampleRate, int channels) { return {sampleRate, channels, 16, false}; }
    bool operator==(const AudioFormat&) const = default;
};

// Pixel layouts a video source may deliver. nv12 is 8-bit bi-planar 4:2:0
// BT.709 video range (the capture default); bgra is packed 32-bit as X11 images are.
enum class PixelFormat { nv12, yuv420p, bgra };

// How a video frame's capture went; only complete frames carry a new picture.
enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

// One picture: planes in one shared byte block, each with its offset and stride.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::nv12;
    int planeCount = 0;
    std::array<std::size_t, 3> planeOffset{};
    std::array<int, 3> planeStride{};

    // A zero-filled buffer with tightly packed planes; returns the layout and
    // the number of bytes the data needs.
    static PixelBuffer make(PixelFormat format, int width, int height, std::size_t* byteCount);
};

// A timed piece of media handed from a capture source to the engine and from the
// engine to a track writer: audio samples or one video frame.
//
// The bytes are shared: copies (and retimed copies) refer to the same data, so
// retiming never copies samples and zeroing a copy's data silences every copy.
// A buffer is not synchronised; hand it from thread to thread, don't share it
// between threads that write it.
class SampleBuffer {
public:
    SampleBuffer() = default;

    // Audio: `bytes` holds frameCount × format.bytesPerFrame() bytes. The duration
    // is frameCount at the sample rate.
    static SampleBuffer audio(AudioFormat format, std::vector<std::byte> bytes, MediaTime presentationTime);
    // Audio from float samples (interleaved, channels per frame as in format).
    static SampleBuffer audioFloat(int sampleRate, int channels, std::span<const float> samples,
                                   MediaTime presentationTime);
    // Video: one frame with its layout and bytes; duration may be invalid.
    static SampleBuffer video(PixelBuffer layout, std::vector<std::byte> bytes, MediaTime presentationTime,
                              MediaTime duration, std::optional<FrameStatus> status);
    // Video over a block that may come from a FramePool (not null).
    static SampleBuffer videoWithData(PixelBuffer layout, std::shared_ptr<std::vector<std::byte>> bytes,
                                      MediaTime presentationTime, MediaTime duration,
                                      std::optional<FrameStatus> status);

    bool isValid() const { return static_cast<bool>(data_); }
    bool isAudio() const { return std::holds_alternative<AudioFormat>(format_); }
    bool isVideo() const { return std::holds_alternative<PixelBuffer>(format_); }

    MediaTime presentationTime() const { return pts_; }
    MediaTime decodeTime() const { return dts_; }
    MediaTime duration() const { return duration_; }
    void setDecodeTime(MediaTime dts) { dts_ = dts; }
    void setDuration(MediaTime duration) { duration_ = duration; }

    // Sources may hand over a buffer whose data is still being filled.
    bool dataIsReady() const { return dataReady_; }
    void setDataReady(bool ready) { dataReady_ = ready; }

    // Audio format; nullptr for video.
    const AudioFormat* audioFormat() const { return std::get_if<AudioFormat>(&format_); }
    // Picture layout; nullptr for audio.
    const PixelBuffer* pixelBuffer() const { return std::get_if<PixelBuffer>(&format_); }
    // Video frames' capture status; none when the source attached nothing.
    std::optional<FrameStatus> frameStatus() const { return frameStatus_; }
    void setFrameStatus(std::optional<FrameStatus> status) { frameStatus_ = status; }

    // Audio frames (samples per channel); 0 for video.
    std::int64_t frameCount() const;

    std::span<const std::byte> bytes() const;
    std::span<std::byte> mutableBytes();

    // A copy with presentation (and valid decode) time moved earlier by `offset`,
    // sharing this buffer's data. An offset of zero gives this buffer itself.
    SampleBuffer retimed(MediaTime offset) const;

    // Audio: `count` frames from frame `first` on, in data of their own, stamped at
    // their own time; the same buffer when that is all of it.
    SampleBuffer audioFrames(std::int64_t first, std::int64_t count) const;

    // Overwrites every byte of the shared data with zero.
    void zeroData();

private:
    std::shared_ptr<std::vector<std::byte>> data_;
    std::variant<std::monostate, AudioFormat, PixelBuffer> format_;
    MediaTime pts_;
    MediaTime dts_;
    MediaTime duration_;
    bool dataReady_ = true;
    std::optional<FrameStatus> frameStatus_;
};

}  // namespace murmelode
