/*
 * Fits one packed BGRX picture into a video frame, scaled or copied, with black around it where
 * the aspect ratios differ. Each call to scale first asks fitRect for the target rectangle, then
 * takes one of three routes: a direct colour conversion, libswscale writing straight into the
 * frame, or libswscale writing into a scratch picture that is copied in row by row. The middle
 * route depends on paddedPlanes, which both frameLayout and scale use, so a frame laid out by the
 * former is recognised by the latter. The libswscale context and scratch buffer are shared state
 * kept between calls.
 */
#include "Platform/Linux/FrameScaler.h"

#include "Platform/Linux/Nv12Conversion.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace murmelode {

namespace {

AVPixelFormat avFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::nv12: return AV_PIX_FMT_NV12;
        case PixelFormat::yuv420p: return AV_PIX_FMT_YUV420P;
        case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

// Clears the lowest bit, so 1079 becomes 1078 and even values stay as they are.
int evenDown(int value) { return value & ~1; }

// libswscale writes up to a SIMD block past the end of a row (and so past the
// end of the last row): rows padded by a block and an extra row per plane take
// that overflow.
struct PaddedPlanes {
    int rows[3] = {};
    int rowBytes[3] = {};  // bytes of one row of the picture in each plane
    // Bytes from one row to the next, padding included; always more than rowBytes.
    int stride[3] = {};
    std::size_t start[3] = {};
    std::size_t total = 0;
};

// Planes lie one after another in a single block. For NV12 at 1920x1080 both strides are 1920 + 64
// = 1984, the UV plane starts at 1984 * 1081 = 2144704, and the total is 3218112 bytes.
PaddedPlanes paddedPlanes(PixelFormat format, int width, int height) {
    auto padded = [](int bytes) { return (bytes + 63) & ~63; };
    PaddedPlanes planes;
    const int count = format == PixelFormat::bgra ? 1 : format == PixelFormat::nv12 ? 2 : 3;
    for (int p = 0; p < count; ++p) {
        bool chroma = p > 0;
        // Odd sizes round up, so the last luma row or column still has a chroma sample.
        planes.rows[p] = chroma ? (height + 1) / 2 : height;
        switch (format) {
            case PixelFormat::bgra: planes.rowBytes[p] = width * 4; break;
            case PixelFormat::nv12: planes.rowBytes[p] = chroma ? ((width + 1) / 2) * 2 : width; break;
            case PixelFormat::yuv420p: planes.rowBytes[p] = chroma ? (width + 1) / 2 : width; break;
        }
        planes.stride[p] = padded(planes.rowBytes[p]) + 64;
        planes.start[p] = planes.total;
        planes.total += std::size_t(planes.stride[p]) * (planes.rows[p] + 1);
    }
    planes.total += 64;
    return planes;
}

}  // namespace

// The caller must allocate byteCount bytes, not width times height: the offsets and strides put
// here include the padding. byteCount may be null.
PixelBuffer FrameScaler::frameLayout(PixelFormat format, int width, int height, std::size_t* byteCount) {
    auto planes = paddedPlanes(format, width, height);
    PixelBuffer layout = PixelBuffer::make(format, width, height, nullptr);
    for (int p = 0; p < layout.planeCount; ++p) {
        layout.planeOffset[p] = planes.start[p];
        layout.planeStride[p] = planes.stride[p];
    }
    if (byteCount) *byteCount = planes.total;
    return layout;
}

// Takes the smaller of the two ratios so both sides fit. A 1920x1200 source in a 1920x1080 frame
// scales by 0.9 to 1728x1080 and lands at x = 96, y = 0. When keeping the aspect, frame sides must
// be at least 2, the lower bound of the clamp.
FitRect fitRect(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight, bool preserveAspect) {
    if (!preserveAspect || sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, frameWidth, frameHeight};
    double scale = std::min(double(frameWidth) / sourceWidth, double(frameHeight) / sourceHeight);
    int width = std::clamp(evenDown(static_cast<int>(std::lround(sourceWidth * scale))), 2, frameWidth);
    int height = std::clamp(evenDown(static_cast<int>(std::lround(sourceHeight * scale))), 2, frameHeight);
    // A side within a pixel or two of the frame fills it: no bar thinner than chroma.
    if (frameWidth - width <= 2) width = frameWidth;
    // For example, 1366x768 into 1920x1080 gives a height of 1079, evened to 1078, which is then
    // widened to 1080.
    if (frameHeight - height <= 2) height = frameHeight;
    return {evenDown((frameWidth - width) / 2), evenDown((frameHeight - height) / 2), width, height};
}

// Video-range black is luma 16 with both chroma values at the neutral 128; BGRA black is zero
// colour with opaque alpha. The planar cases fill whole strides, padding included.
void fillBlack(const PixelBuffer& layout, std::byte* frame) {
    auto* base = reinterpret_cast<std::uint8_t*>(frame);
    const int h = layout.height;
    const int ch = (layout.height + 1) / 2;
    switch (layout.format) {
        case PixelFormat::bgra:
            for (int y = 0; y < h; ++y) {
                auto* row = base + layout.planeOffset[0] + std::size_t(y) * layout.planeStride[0];
                for (int x = 0; x < layout.width; ++x) {
                    row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
                    row[x * 4 + 3] = 255;
                }
            }
            break;
        case PixelFormat::nv12:
            std::memset(base, 16, std::size_t(layout.planeStride[0]) * h);
            std::memset(base + layout.planeOffset[1], 128, std::size_t(layout.planeStride[1]) * ch);
            break;
        case PixelFormat::yuv420p:
            std::memset(base, 16, std::size_t(layout.planeStride[0]) * h);
            std::memset(base + layout.planeOffset[1], 128, std::size_t(layout.planeStride[1]) * ch);
            std::memset(base + layout.planeOffset[2], 128, std::size_t(layout.planeStride[2]) * ch);
            break;
    }
}

FrameScaler::~FrameScaler() { sws_freeContext(context_); }

void FrameScaler::scale(const std::uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight,
                        const PixelBuffer& layout, std::byte* frame, bool preserveAspect) {
    auto rect = fitRect(sourceWidth, sourceHeight, layout.width, layout.height, preserveAspect);
    if (layout.format == PixelFormat::nv12 && rect.width == sourceWidth && rect.height == sourceHeight) {
        // Nothing to scale: the capture's common case gets a converter of its own.
        if (rect.width != layout.width || rect.height != layout.height) fillBlack(layout, frame);
        // Rows halve for chroma but the byte column does not: one UV pair spans two pixels, so x =
        // 96 is byte 96 in both planes. This relies on fitRect returning even offsets.
        auto* base = reinterpret_cast<std::uint8_t*>(frame);
        convertBgrxToNv12(source, sourceStride, sourceWidth, sourceHeight,
                          base + layout.planeOffset[0] + std::size_t(rect.y) * layout.planeStride[0] + rect.x,
                          layout.planeStride[0],
                          base + layout.planeOffset[1] + std::size_t(rect.y / 2) * layout.planeStride[1] + rect.x,
                          layout.planeStride[1]);
        return;
    }
    // The source stride is not compared because it is passed anew with each sws_scale call.
    if (!context_ || sourceWidth != sourceWidth_ || sourceHeight != sourceHeight_ || !(rect == rect_) ||
        layout.format != format_) {
        sws_freeContext(context_);
        // At the same size only chroma is resampled, and picking its rows costs
        // a third less than blending them; a real scale keeps a blend.
        int flags = rect.width == sourceWidth && rect.height == sourceHeight ? SWS_POINT : SWS_FAST_BILINEAR;
        context_ = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, rect.width, rect.height,
                                  avFormat(layout.format), flags, nullptr, nullptr, nullptr);
        // The cached sizes are stored only after success; a failure leaves the context null, so
        // the next call tries again.
        if (!context_) throw std::runtime_error("Could not set up the screen picture scaler.");
        // The screen's full-range RGB to BT.709 video range, as the own converter
        // does (libswscale would pick BT.601).
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // The 1 marks the source as full range and the 0 the output as video range; brightness 0
        // and 1 << 16 (1.0 in 16.16 fixed point) leave the picture unadjusted.
        sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        sourceWidth_ = sourceWidth;
        sourceHeight_ = sourceHeight;
        rect_ = rect;
        format_ = layout.format;
    }
    const std::uint8_t* sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
    int sourceStrides[4] = {sourceStride, 0, 0, 0};
    auto* base = reinterpret_cast<std::uint8_t*>(frame);

    // Laid out for the picture's rectangle, not the frame; the two agree only when the picture
    // fills the frame.
    auto padded = paddedPlanes(layout.format, rect.width, rect.height);
    bool letterboxed = rect.width != layout.width || rect.height != layout.height;
    if (!letterboxed) {
        // A frame laid out by frameLayout takes the overflow itself: no copy.
        bool roomy = true;
        // One differing offset or stride sends the frame through the scratch copy, since its rows
        // may lack room for the overflow.
        for (int p = 0; p < layout.planeCount; ++p)
            roomy = roomy && layout.planeOffset[p] == padded.start[p] && layout.planeStride[p] == padded.stride[p];
        if (roomy) {
            std::uint8_t* planes[4] = {};
            for (int p = 0; p < layout.planeCount; ++p) planes[p] = base + layout.planeOffset[p];
            sws_scale(context_, sourcePlanes, sourceStrides, 0, sourceHeight, planes, padded.stride);
            return;
        }
    }

    picture_.resize(padded.total);
    std::uint8_t* planes[4] = {};
    for (int p = 0; p < layout.planeCount; ++p) planes[p] = picture_.data() + padded.start[p];
    sws_scale(context_, sourcePlanes, sourceStrides, 0, sourceHeight, planes, padded.stride);

    // Must come before the copy, which would otherwise be painted over.
    if (letterboxed) fillBlack(layout, frame);
    for (int p = 0; p < layout.planeCount; ++p) {
        bool chroma = p > 0 && layout.format != PixelFormat::bgra;
        int firstRow = chroma ? rect.y / 2 : rect.y;
        std::size_t column = 0;
        switch (layout.format) {
            case PixelFormat::bgra: column = std::size_t(rect.x) * 4; break;
            case PixelFormat::nv12: column = std::size_t(rect.x); break;  // x even: whole UV pairs
            case PixelFormat::yuv420p: column = chroma ? std::size_t(rect.x / 2) : std::size_t(rect.x); break;
        }
        // Copies only the picture's own bytes, leaving the overflow behind in the scratch buffer
        // so it cannot spill into the bars or past the frame.
        for (int row = 0; row < padded.rows[p]; ++row) {
            std::memcpy(base + layout.planeOffset[p] + std::size_t(firstRow + row) * layout.planeStride[p] + column,
                        picture_.data() + padded.start[p] + std::size_t(row) * padded.stride[p],
                        static_cast<std::size_t>(padded.rowBytes[p]));
        }
    }
}

}  // namespace murmelode
