#include "Platform/Linux/Nv12Conversion.h"

#include <cstring>

namespace murmelode {

namespace {

// Integer BT.709 video-range weights, scaled by 256. Pixels are read as whole
// 32-bit words (the X server's own byte order, little-endian here) and the
// sums stay in 16 bits: 47 + 157 + 16 = 220 times 255 fits. Each chroma row
// of weights adds up to 0, so greys carry no colour.
inline std::uint32_t pixelAt(const std::uint8_t* row, int x) {
    std::uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    return p;
}
inline std::uint8_t lumaOf(std::uint32_t p) {
    auto b = static_cast<std::uint16_t>(p & 0xff);
    auto g = static_cast<std::uint16_t>((p >> 8) & 0xff);
    auto r = static_cast<std::uint16_t>((p >> 16) & 0xff);
    return static_cast<std::uint8_t>((static_cast<std::uint16_t>(47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}

// Chroma of the sums of four pixels: the weights' scale of 256 becomes 1024.
inline std::uint8_t cbOf4(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-26 * r - 86 * g + 112 * b + 512) >> 10) + 128);
}
inline std::uint8_t crOf4(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * b + 512) >> 10) + 128);
}

// One pair of rows (the second may be the first again): their luma, and one
// chroma row from the sums of each 2×2 block.
void convertRowPair(const std::uint8_t* top, const std::uint8_t* bottom, int width, std::uint8_t* lumaTop,
                    std::uint8_t* lumaBottom, std::uint8_t* chroma) {
    const int pairs = width / 2;
    // Kept as plain loops over independent pixels so that the compiler vectorises them.
    for (int x = 0; x < width; ++x) lumaTop[x] = lumaOf(pixelAt(top, x));
    if (lumaBottom) {
        for (int x = 0; x < width; ++x) lumaBottom[x] = lumaOf(pixelAt(bottom, x));
    }
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t p0 = pixelAt(top, 2 * x), p1 = pixelAt(top, 2 * x + 1);
        const std::uint32_t p2 = pixelAt(bottom, 2 * x), p3 = pixelAt(bottom, 2 * x + 1);
        // Blue and red side by side in 16-bit halves, green alone: four of each fit.
        const std::uint32_t br = (p0 & 0xff00ff) + (p1 & 0xff00ff) + (p2 & 0xff00ff) + (p3 & 0xff00ff);
        const std::uint32_t gg = ((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + ((p2 >> 8) & 0xff) + ((p3 >> 8) & 0xff);
        const int b = static_cast<int>(br & 0xffff);
        const int r = static_cast<int>(br >> 16);
        const int g = static_cast<int>(gg);
        chroma[2 * x] = cbOf4(r, g, b);
        chroma[2 * x + 1] = crOf4(r, g, b);
    }
    if (width % 2) {
        const std::uint8_t* a = top + 4 * (width - 1);
        const std::uint8_t* c = bottom + 4 * (width - 1);
        int b = 2 * (a[0] + c[0]);
        int g = 2 * (a[1] + c[1]);
        int r = 2 * (a[2] + c[2]);
        chroma[2 * pairs] = cbOf4(r, g, b);
        chroma[2 * pairs + 1] = crOf4(r, g, b);
    }
}

}  // namespace

void convertBgrxToNv12(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* luma,
                       int lumaStride, std::uint8_t* chroma, int chromaStride) {
    for (int y = 0; y < height; y += 2) {
        const std::uint8_t* top = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        const bool pair = y + 1 < height;
        const std::uint8_t* bottom = pair ? top + sourceStride : top;
        std::uint8_t* lumaTop = luma + static_cast<std::ptrdiff_t>(y) * lumaStride;
        convertRowPair(top, bottom, width, lumaTop, pair ? lumaTop + lumaStride : nullptr,
                       chroma + static_cast<std::ptrdiff_t>(y / 2) * chromaStride);
    }
}

}  // namespace murmelode
