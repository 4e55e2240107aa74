#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace murmelode {

// A packed 32-bit BGRX picture owned elsewhere.
struct BgrxImage {
    std::uint8_t* pixels = nullptr;
    int stride = 0;  // bytes per row
    int width = 0;
    int height = 0;
};

// Draws a cursor (premultiplied ARGB, as XFixes gives it) with its top-left
// corner at (x, y) of the picture; parts outside the picture are clipped.
void drawCursor(BgrxImage image, std::span<const std::uint32_t> argb, int cursorWidth, int cursorHeight, int x, int y);

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Which parts of a filmed area stay visible: windows painted bottom to top,
// each marking its rectangle as shown or blacked out, over a background that
// is shown or not. Kept as black runs per row, so applying it to each frame
// costs only the black pixels.
class BlackoutMask {
public:
    struct Layer {
        ScreenRect rect;  // in the same coordinates as `area`
        bool shown = false;
    };

    BlackoutMask() = default;
    // `area`: the filmed rectangle; the layers bottom to top.
    BlackoutMask(ScreenRect area, bool backgroundShown, const std::vector<Layer>& layers);

    // Nothing is blacked out.
    bool isEmpty() const { return blackPixels_ == 0; }
    std::int64_t blackPixelCount() const { return blackPixels_; }
    // Blacks out the hidden parts of a picture of the area's size.
    void apply(BgrxImage image) const;

private:
    struct Run {
        int y;
        int x;
        int length;
    };
    int width_ = 0;
    int height_ = 0;
    std::vector<Run> runs_;
    std::int64_t blackPixels_ = 0;
};

}  // namespace murmelode
