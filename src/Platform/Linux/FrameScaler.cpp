#include "Platform/Linux/FrameScaler.h"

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

int evenDown(int value) { return value & ~1; }

}  // namespace

FitRect fitRect(int sourceWidth, int sourceHeight, int frameWidth, int frameHeight, bool preserveAspect) {
    if (!preserveAspect || sourceWidth <= 0 || sourceHeight <= 0) return {0, 0, frameWidth, frameHeight};
    double scale = std::min(double(frameWidth) / sourceWidth, double(frameHeight) / sourceHeight);
    int width = std::clamp(evenDown(static_cast<int>(std::lround(sourceWidth * scale))), 2, frameWidth);
    int height = std::clamp(evenDown(static_cast<int>(std::lround(sourceHeight * scale))), 2, frameHeight);
    // A side within a pixel or two of the frame fills it: no bar thinner than chroma.
    if (frameWidth - width <= 2) width = frameWidth;
    if (frameHeight - height <= 2) height = frameHeight;
    return {evenDown((frameWidth - width) / 2), evenDown((frameHeight - height) / 2), width, height};
}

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
    if (!context_ || sourceWidth != sourceWidth_ || sourceHeight != sourceHeight_ || !(rect == rect_) ||
        layout.format != format_) {
        sws_freeContext(context_);
        // Bilinear: sharp enough for text, far cheaper than bicubic at 1080p.
        context_ = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, rect.width, rect.height,
                                  avFormat(layout.format), SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!context_) throw std::runtime_error("Could not set up the screen picture scaler.");
        sourceWidth_ = sourceWidth;
        sourceHeight_ = sourceHeight;
        rect_ = rect;
        format_ = layout.format;
    }
    const std::uint8_t* sourcePlanes[4] = {source, nullptr, nullptr, nullptr};
    int sourceStrides[4] = {sourceStride, 0, 0, 0};
    auto* base = reinterpret_cast<std::uint8_t*>(frame);

    // libswscale writes up to a SIMD block past the end of a row (and so past
    // the end of the last row), so it writes into padded rows of our own, which
    // are then copied into the frame.
    auto padded = [](int bytes) { return (bytes + 63) & ~63; };
    int planeRows[3] = {};
    int planeBytes[3] = {};  // bytes of one row of the picture in each plane
    std::size_t planeStart[3] = {};
    int paddedStride[3] = {};
    std::size_t total = 0;
    for (int p = 0; p < layout.planeCount; ++p) {
        bool chroma = p > 0;
        planeRows[p] = chroma ? (rect.height + 1) / 2 : rect.height;
        switch (layout.format) {
            case PixelFormat::bgra: planeBytes[p] = rect.width * 4; break;
            case PixelFormat::nv12: planeBytes[p] = chroma ? ((rect.width + 1) / 2) * 2 : rect.width; break;
            case PixelFormat::yuv420p: planeBytes[p] = chroma ? (rect.width + 1) / 2 : rect.width; break;
        }
        paddedStride[p] = padded(planeBytes[p]) + 64;
        planeStart[p] = total;
        total += std::size_t(paddedStride[p]) * (planeRows[p] + 1);
    }
    picture_.resize(total + 64);
    std::uint8_t* planes[4] = {};
    for (int p = 0; p < layout.planeCount; ++p) planes[p] = picture_.data() + planeStart[p];
    sws_scale(context_, sourcePlanes, sourceStrides, 0, sourceHeight, planes, paddedStride);

    bool letterboxed = rect.width != layout.width || rect.height != layout.height;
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
        for (int row = 0; row < planeRows[p]; ++row) {
            std::memcpy(base + layout.planeOffset[p] + std::size_t(firstRow + row) * layout.planeStride[p] + column,
                        picture_.data() + planeStart[p] + std::size_t(row) * paddedStride[p],
                        static_cast<std::size_t>(planeBytes[p]));
        }
    }
}

}  // namespace murmelode
