#pragma once

#include <cstdint>

namespace murmelode {

// Converts a packed 32-bit BGRX picture (X11 ZPixmap) to NV12 of the same size:
// BT.709 video range (what the screen track is tagged with), chroma the mean of
// each 2×2 block. Odd widths and
// heights repeat the last column and row into their chroma sample. About five
// times faster than libswscale's general path at 1080p, which matters for a
// picture every 66 ms all meeting long.
void convertBgrxToNv12(const std::uint8_t* source, int sourceStride, int width, int height, std::uint8_t* luma,
                       int lumaStride, std::uint8_t* chroma, int chromaStride);

}  // namespace murmelode
