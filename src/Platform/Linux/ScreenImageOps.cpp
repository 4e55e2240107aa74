/*
 * Edits BGRX pictures in place: a cursor is blended over them, and a mask blackens the parts that
 * must stay hidden. The mask does its heavy work once, in the constructor, which paints the layers
 * into a byte map and keeps just the black runs; apply then replays those runs on each picture.
 * Both paths clip to the picture they are given.
 */
#include "Platform/Linux/ScreenImageOps.h"

#include <algorithm>
#include <cstring>

namespace murmelode {

void drawCursor(BgrxImage image, std::span<const std::uint32_t> argb, int cursorWidth, int cursorHeight, int x, int y) {
    if (cursorWidth <= 0 || cursorHeight <= 0 ||
        argb.size() < static_cast<std::size_t>(cursorWidth) * static_cast<std::size_t>(cursorHeight)) {
        return;
    }
    int x0 = std::max(0, x);
    int y0 = std::max(0, y);
    int x1 = std::min(image.width, x + cursorWidth);
    int y1 = std::min(image.height, y + cursorHeight);
    for (int row = y0; row < y1; ++row) {
        auto* out = image.pixels + static_cast<std::size_t>(row) * image.stride;
        const auto* in = argb.data() + static_cast<std::size_t>(row - y) * cursorWidth;
        for (int col = x0; col < x1; ++col) {
            std::uint32_t p = in[col - x];
            std::uint32_t a = p >> 24;
            if (a == 0) continue;
            auto* px = out + static_cast<std::size_t>(col) * 4;
            // Premultiplied: out = src + dst × (1 − α).
            std::uint32_t inverse = 255 - a;
            // With alpha 128, inverse is 127, so a source byte of 100 over 200 gives 100 + 200 ×
            // 127 / 255 = 199. The cap matters when a colour byte exceeds its alpha: the sum could
            // pass 255 and wrap in the cast.
            px[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p & 0xff) + px[0] * inverse / 255));
            px[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((p >> 8) & 0xff) + px[1] * inverse / 255));
            px[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((p >> 16) & 0xff) + px[2] * inverse / 255));
        }
    }
}

BlackoutMask::BlackoutMask(ScreenRect area, bool backgroundShown, const std::vector<Layer>& layers)
    : width_(std::max(0, area.width)), height_(std::max(0, area.height)) {
    // One byte per pixel while building; only the runs are kept.
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(width_) * height_, backgroundShown ? 1 : 0);
    // Later layers overwrite earlier ones, so the order of the list decides what an overlap shows.
    for (const auto& layer : layers) {
        // Moves the layer into area coordinates and clips it: with area.x 100, a layer at 80 of
        // width 50 covers columns 0 to 29.
        int x0 = std::max(0, layer.rect.x - area.x);
        int y0 = std::max(0, layer.rect.y - area.y);
        int x1 = std::min(width_, layer.rect.x - area.x + layer.rect.width);
        int y1 = std::min(height_, layer.rect.y - area.y + layer.rect.height);
        for (int y = y0; y < y1; ++y) {
            // A layer wholly beside the area has x1 <= x0; a negative length would turn into a
            // huge size.
            if (x1 > x0) std::memset(&shown[static_cast<std::size_t>(y) * width_ + x0], layer.shown ? 1 : 0, x1 - x0);
        }
    }
    for (int y = 0; y < height_; ++y) {
        const auto* row = &shown[static_cast<std::size_t>(y) * width_];
        int x = 0;
        while (x < width_) {
            if (row[x]) {
                ++x;
                continue;
            }
            int start = x;
            while (x < width_ && !row[x]) ++x;
            // Runs end with their row: shown bytes 1 1 0 0 0 1 give one run with x 2 and length 3.
            runs_.push_back({y, start, x - start});
            blackPixels_ += x - start;
        }
    }
}

void BlackoutMask::apply(BgrxImage image) const {
    for (const auto& run : runs_) {
        // The picture may be smaller than the area, so runs are dropped or shortened here.
        if (run.y >= image.height || run.x >= image.width) continue;
        int length = std::min(run.length, image.width - run.x);
        std::memset(image.pixels + static_cast<std::size_t>(run.y) * image.stride + static_cast<std::size_t>(run.x) * 4,
                    0, static_cast<std::size_t>(length) * 4);
    }
}

}  // namespace murmelode
