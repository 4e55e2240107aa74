#pragma once

#include "Recording/SampleBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct SwsContext;

namespace murmelode {

// Where a picture lands inside a frame: its aspect kept, centred, on even
// pixels (so 4:2:0 chroma stays aligned), or the whole frame when stretched.
struct FitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FitRect&) const = default;
};
FitRect fitRect(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight, bool preserveAspect);

// Scales packed 32-bit BGRX pictures (X11 ZPixmap at depth 24 or 32) into
// frames of any PixelFormat with libswscale, Y'CbCr as BT.709 video range; the
// area outside the picture is black. Keeps its scaler between calls while the sizes stay the same.
// Not thread-safe.
class FrameScaler {
public:
    FrameScaler() = default;
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // A frame layout (and its byte count) that `scale` fills without an extra
    // copy: rows padded for libswscale's overflow.
    static PixelBuffer frameLayout(PixelFormat format, int width, int height, std::size_t* byteCount);

    // `frame` holds layout's bytes (PixelBuffer::make or frameLayout). Throws
    // std::runtime_error when libswscale cannot convert between the formats.
    void scale(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
               const PixelBuffer& layout, std::byte* frame, bool preserveAspect);

private:
    SwsContext* context_ = nullptr;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    FitRect rect_;
    PixelFormat format_ = PixelFormat::nv12;
    std::vector<std::uint8_t> picture_;
};

// Paints the whole frame black.
void fillBlack(const PixelBuffer& layout, std::byte* frame);

}  // namespace murmelode
