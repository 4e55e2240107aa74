/*
 * Builds audio and video buffers around one shared byte block and derives retimed or shortened
 * ones from them. The float form ends in audio and the video form in videoWithData, which set the
 * format, data and times. retimed keeps sharing the block, while audioFrames copies a part into a
 * new one. A buffer without a block reports no bytes and no frames.
 */
#include "Recording/SampleBuffer.h"

#include <algorithm>
#include <cstring>

namespace murmelode {

// Only computes the layout; allocating the bytes is left to the caller. Negative sizes count as
// zero in the strides, offsets and total.
PixelBuffer PixelBuffer::make(PixelFormat format, int width, int height, std::size_t* byteCount) {
    PixelBuffer p;
    p.width = width;
    p.height = height;
    p.format = format;
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(height, 0));
    // Chroma has half the resolution, rounded up so that an odd last column or row is still
    // covered: a 5 by 3 picture gives cw = 3 and ch = 2.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    std::size_t total = 0;
    switch (format) {
        case PixelFormat::bgra:
            p.planeCount = 1;
            p.planeStride[0] = static_cast<int>(w * 4);
            total = w * 4 * h;
            break;
        case PixelFormat::nv12:
            p.planeCount = 2;
            p.planeStride[0] = static_cast<int>(w);
            // The two chroma samples alternate within one plane, hence two bytes per column. At 5
            // by 3 the stride is 6, the plane starts at byte 15 and the total is 27.
            p.planeStride[1] = static_cast<int>(cw * 2);
            p.planeOffset[1] = w * h;
            total = w * h + cw * 2 * ch;
            break;
        case PixelFormat::yuv420p:
            p.planeCount = 3;
            p.planeStride[0] = static_cast<int>(w);
            p.planeStride[1] = static_cast<int>(cw);
            p.planeStride[2] = static_cast<int>(cw);
            p.planeOffset[1] = w * h;
            // The third plane follows the second: at 5 by 3 they start at bytes 15 and 21, and the
            // total is again 27.
            p.planeOffset[2] = w * h + cw * ch;
            total = w * h + 2 * cw * ch;
            break;
    }
    if (byteCount) *byteCount = total;
    return p;
}

SampleBuffer SampleBuffer::audio(AudioFormat format, std::vector<std::byte> bytes, MediaTime presentationTime) {
    SampleBuffer b;
    b.format_ = format;
    b.data_ = std::make_shared<std::vector<std::byte>>(std::move(bytes));
    b.pts_ = presentationTime;
    // Needs format_ and data_ set first, as frameCount reads both. For example, 3840 bytes of
    // stereo float at 8 bytes per frame are 480 frames, or 10 ms at 48 kHz.
    const std::int64_t frames = b.frameCount();
    b.duration_ = format.sampleRate > 0 ? MediaTime(frames, format.sampleRate) : MediaTime::invalid();
    return b;
}

SampleBuffer SampleBuffer::audioFloat(int sampleRate, int channels, std::span<const float> samples,
                                      MediaTime presentationTime) {
    std::vector<std::byte> bytes(samples.size_bytes());
    // An empty span or vector may hold a null pointer, which memcpy must not be given.
    if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), samples.size_bytes());
    return audio(AudioFormat::float32(sampleRate, channels), std::move(bytes), presentationTime);
}

SampleBuffer SampleBuffer::video(PixelBuffer layout, std::vector<std::byte> bytes, MediaTime presentationTime,
                                 MediaTime duration, std::optional<FrameStatus> status) {
    return videoWithData(layout, std::make_shared<std::vector<std::byte>>(std::move(bytes)), presentationTime, duration,
                         status);
}

SampleBuffer SampleBuffer::videoWithData(PixelBuffer layout, std::shared_ptr<std::vector<std::byte>> bytes,
                                         MediaTime presentationTime, MediaTime duration,
                                         std::optional<FrameStatus> status) {
    SampleBuffer b;
    b.format_ = layout;
    b.data_ = std::move(bytes);
    b.pts_ = presentationTime;
    b.duration_ = duration;
    b.frameStatus_ = status;
    return b;
}

std::int64_t SampleBuffer::frameCount() const {
    const AudioFormat* f = audioFormat();
    // The last check also prevents a division by zero; bytes beyond the last whole frame are not
    // counted.
    if (!f || !data_ || f->bytesPerFrame() <= 0) return 0;
    return static_cast<std::int64_t>(data_->size()) / f->bytesPerFrame();
}

std::span<const std::byte> SampleBuffer::bytes() const {
    if (!data_) return {};
    return {data_->data(), data_->size()};
}

std::span<std::byte> SampleBuffer::mutableBytes() {
    if (!data_) return {};
    return {data_->data(), data_->size()};
}

SampleBuffer SampleBuffer::retimed(MediaTime offset) const {
    // An invalid offset is not taken for zero: it goes on and makes the copy's times invalid.
    if (offset.isValid() && offset == MediaTime::zero()) return *this;
    SampleBuffer copy = *this;
    copy.pts_ = pts_ - offset;
    if (dts_.isValid()) copy.dts_ = dts_ - offset;
    return copy;
}

SampleBuffer SampleBuffer::audioFrames(std::int64_t first, std::int64_t count) const {
    const AudioFormat* f = audioFormat();
    const std::int64_t total = frameCount();
    if (!f) return *this;
    // first is clamped before count, so total - first cannot be negative. With 480 frames, asking
    // for 200 from frame 400 gives 80.
    first = std::clamp<std::int64_t>(first, 0, total);
    count = std::clamp<std::int64_t>(count, 0, total - first);
    // A buffer without data has a total of 0 and returns here, so data_ is not null below.
    if (first == 0 && count == total) return *this;
    const auto bpf = static_cast<std::size_t>(f->bytesPerFrame());
    const auto from = data_->begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * bpf);
    std::vector<std::byte> bytes(from, from + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(count) * bpf));
    // A piece starting at frame 240 of 48 kHz audio is stamped 5 ms after this buffer.
    const MediaTime at = pts_.isValid() ? pts_ + MediaTime(first, f->sampleRate) : pts_;
    SampleBuffer piece = audio(*f, std::move(bytes), at);
    // audio returns a buffer marked ready, so this buffer's own state is carried over.
    piece.dataReady_ = dataReady_;
    return piece;
}

void SampleBuffer::zeroData() {
    if (data_ && !data_->empty()) std::memset(data_->data(), 0, data_->size());
}

}  // namespace murmelode
