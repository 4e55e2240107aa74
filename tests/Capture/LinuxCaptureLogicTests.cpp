#include "Platform/Linux/AudioCoalescer.h"
#include "Platform/Linux/AudioHostClock.h"
#include "Platform/Linux/AudioMixer.h"
#include "Platform/Linux/FrameScaler.h"
#include "Platform/Linux/Nv12Conversion.h"
#include "Platform/Linux/ScreenImageOps.h"
#include "Platform/Linux/X11Displays.h"
#include "Recording/FramePool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace murmelode {
namespace {

constexpr int rate = 48000;

MediaTime ms(double milliseconds) { return MediaTime::fromNanoseconds(std::llround(milliseconds * 1e6)); }

// ---- host clock stamps ----

TEST(AudioHostClock, ContinuesByCountingWhileMeasurementsJitter) {
    AudioHostClock clock(rate);
    EXPECT_EQ(clock.stamp(960, ms(1000)), MediaTime(48000, rate));
    // Each later buffer is measured up to ±40 ms off its counted start: the count holds.
    std::int64_t counted = 48000 + 960;
    for (double jitter : {25.0, -30.0, 10.0, 40.0, -40.0}) {
        auto measured = MediaTime(counted, rate) + ms(jitter);
        EXPECT_EQ(clock.stamp(960, measured), MediaTime(counted, rate)) << jitter;
        counted += 960;
    }
    EXPECT_EQ(clock.reanchorCount(), 0);
}

TEST(AudioHostClock, ConsecutiveBuffersMeetExactly) {
    AudioHostClock clock(rate);
    auto a = clock.stamp(441, ms(500.123));
    auto b = clock.stamp(1000, std::nullopt);
    auto c = clock.stamp(7, ms(500.123 + (441 + 1000) / 48.0 + 5));
    EXPECT_EQ(a + MediaTime(441, rate), b);
    EXPECT_EQ(b + MediaTime(1000, rate), c);
}

TEST(AudioHostClock, ReanchorsOnDriftThatLastsAndAfterBreaks) {
    struct Case {
        const char* name;
        std::vector<double> offsetsMs;  // measured start minus counted start, buffer after buffer
        bool markBreak;
        int reanchorsAt;  // index of the buffer that anchors anew; -1 for none
    };
    for (const Case& c : {
             Case{"within 40 ms", {40, -40, 39, 40, 40, 40}, false, -1},
             Case{"drift beyond 40 ms for five buffers", {41, 45, 50, 55, 60}, false, 4},
             Case{"far behind for five buffers", {-500, -500, -500, -500, -500}, false, 4},
             Case{"one stray estimate", {400, 400, 400, 400, 0, 400, 400}, false, -1},
             Case{"break, then on time", {0.5}, true, 0},
             Case{"break, small drift", {15}, true, 0},
         }) {
        SCOPED_TRACE(c.name);
        AudioHostClock clock(rate);
        std::int64_t counted = 96000;
        clock.stamp(4800, MediaTime(counted, rate));
        counted += 4800;
        if (c.markBreak) clock.markBreak();
        for (std::size_t i = 0; i < c.offsetsMs.size(); ++i) {
            auto measured = MediaTime(counted, rate) + ms(c.offsetsMs[i]);
            auto t = clock.stamp(480, measured);
            if (static_cast<int>(i) == c.reanchorsAt) {
                EXPECT_EQ(t, MediaTime(measured.valueAt(rate), rate)) << i;
                counted = measured.valueAt(rate);
            } else {
                EXPECT_EQ(t, MediaTime(counted, rate)) << i;
            }
            counted += 480;
        }
        EXPECT_EQ(clock.reanchorCount(), c.reanchorsAt < 0 ? 0 : 1);
    }
}

TEST(AudioHostClock, HoleMovesTheCountOn) {
    AudioHostClock clock(rate);
    clock.stamp(960, ms(0));
    clock.skip(480);
    EXPECT_EQ(clock.stamp(960, std::nullopt), MediaTime(960 + 480, rate));
    // A break without a measurement cannot anchor: the count goes on.
    clock.markBreak();
    EXPECT_EQ(clock.stamp(10, std::nullopt), MediaTime(960 + 480 + 960, rate));
}

// ---- mixer ----

std::vector<float> constant(int frames, int channels, float value) {
    return std::vector<float>(static_cast<std::size_t>(frames) * channels, value);
}

TEST(AudioMixer, SumsOverlappingInputsAtTheirHostTimes) {
    AudioMixer mixer(rate, 2, MediaTime(1000, rate), 1.0);
    auto a = constant(100, 2, 0.25f);
    auto b = constant(100, 2, 0.5f);
    mixer.add(a, MediaTime(1000, rate));
    mixer.add(b, MediaTime(1050, rate));  // overlaps the second half of a

    auto out = mixer.take(MediaTime(1200, rate));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->presentationTime(), MediaTime(1000, rate));
    ASSERT_EQ(out->frameCount(), 200);
    auto samples = reinterpret_cast<const float*>(out->bytes().data());
    EXPECT_FLOAT_EQ(samples[0], 0.25f);
    EXPECT_FLOAT_EQ(samples[2 * 49 + 1], 0.25f);
    EXPECT_FLOAT_EQ(samples[2 * 50], 0.75f);
    EXPECT_FLOAT_EQ(samples[2 * 99 + 1], 0.75f);
    EXPECT_FLOAT_EQ(samples[2 * 100], 0.5f);
    EXPECT_FLOAT_EQ(samples[2 * 150], 0.0f);  // nobody played here
}

TEST(AudioMixer, OutputIsContinuousAndSilentWithoutInput) {
    AudioMixer mixer(rate, 1, MediaTime(0, rate), 1.0);
    MediaTime expected(0, rate);
    for (int step = 1; step <= 5; ++step) {
        auto out = mixer.take(MediaTime(step * 960, rate));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->presentationTime(), expected);
        expected = out->presentationTime() + out->duration();
        for (auto byte : out->bytes()) ASSERT_EQ(byte, std::byte{0});
    }
    EXPECT_FALSE(mixer.take(MediaTime(5 * 960, rate)));  // nothing new is due
}

TEST(AudioMixer, LateAndFarAheadInputIsDroppedAndTheMixIsClamped) {
    AudioMixer mixer(rate, 1, MediaTime(0, rate), 0.01);  // 480 frames kept ahead
    ASSERT_TRUE(mixer.take(MediaTime(100, rate)));
    // Half of this arrived for a stretch already taken.
    EXPECT_EQ(mixer.add(constant(100, 1, 0.9f), MediaTime(50, rate)), 50);
    // Only up to one capacity past the output position is kept.
    EXPECT_EQ(mixer.add(constant(1000, 1, 0.9f), MediaTime(100, rate)), 480);
    EXPECT_EQ(mixer.droppedFrames(), 50 + 520);
    auto out = mixer.take(MediaTime(200, rate));
    ASSERT_TRUE(out);
    auto samples = reinterpret_cast<const float*>(out->bytes().data());
    EXPECT_FLOAT_EQ(samples[0], 1.0f);  // 0.9 + 0.9, clamped
    EXPECT_FLOAT_EQ(samples[99], 0.9f);
}

TEST(AudioMixer, StalledCallerSkipsAheadLeavingAHole) {
    AudioMixer mixer(rate, 1, MediaTime(0, rate), 0.01);
    mixer.add(constant(10, 1, 0.5f), MediaTime(0, rate));
    auto out = mixer.take(MediaTime(10'000, rate));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->presentationTime(), MediaTime(10'000 - 480, rate));
    EXPECT_EQ(out->frameCount(), 480);
    // The stale input did not leak into the later stretch.
    for (auto byte : out->bytes()) ASSERT_EQ(byte, std::byte{0});
}

// ---- picture fitting and scaling ----

TEST(FitRect, KeepsAspectOnEvenPixels) {
    struct Case {
        int sw, sh, fw, fh;
        bool keep;
        FitRect expected;
    };
    for (const Case& c : {
             Case{640, 480, 640, 480, true, {0, 0, 640, 480}},
             Case{320, 480, 640, 480, true, {160, 0, 320, 480}},   // narrower: bars left and right
             Case{1280, 480, 640, 480, true, {0, 120, 640, 240}},  // wider: bars above and below
             Case{1281, 801, 1280, 800, true, {0, 0, 1280, 800}},  // a pixel off fills the frame
             Case{333, 480, 640, 480, true, {154, 0, 332, 480}},   // odd side rounded down to even
             Case{320, 480, 640, 480, false, {0, 0, 640, 480}},    // stretched
         }) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.fw << "x" << c.fh);
        EXPECT_EQ(fitRect(c.sw, c.sh, c.fw, c.fh, c.keep), c.expected);
    }
}

struct YuvProbe {
    int y, u, v;
};

YuvProbe nv12At(const PixelBuffer& layout, const std::vector<std::byte>& frame, int x, int y) {
    auto* base = reinterpret_cast<const std::uint8_t*>(frame.data());
    int Y = base[layout.planeOffset[0] + std::size_t(y) * layout.planeStride[0] + x];
    auto* uv = base + layout.planeOffset[1] + std::size_t(y / 2) * layout.planeStride[1] + (x / 2) * 2;
    return {Y, uv[0], uv[1]};
}

TEST(FrameScaler, ConvertsColoursAndLetterboxesInBlack) {
    // A 40×60 red picture into an 80×60 NV12 frame: red in the middle, black bars.
    std::vector<std::uint8_t> bgrx(40 * 60 * 4);
    for (std::size_t i = 0; i < bgrx.size(); i += 4) {
        bgrx[i] = 0;
        bgrx[i + 1] = 0;
        bgrx[i + 2] = 255;
    }
    std::size_t bytes = 0;
    auto layout = PixelBuffer::make(PixelFormat::nv12, 80, 60, &bytes);
    std::vector<std::byte> frame(bytes, std::byte{0x55});
    FrameScaler scaler;
    scaler.scale(bgrx.data(), 40 * 4, 40, 60, layout, frame.data(), true);

    auto red = nv12At(layout, frame, 40, 30);
    EXPECT_NEAR(red.y, 63, 3);
    EXPECT_NEAR(red.u, 102, 3);
    EXPECT_NEAR(red.v, 240, 3);
    for (int x : {0, 10, 19, 60, 79}) {
        auto bar = nv12At(layout, frame, x, 30);
        EXPECT_EQ(bar.y, 16) << x;
        EXPECT_EQ(bar.u, 128) << x;
        EXPECT_EQ(bar.v, 128) << x;
    }

    // The same scaler follows a change of picture size.
    std::vector<std::uint8_t> wide(160 * 60 * 4, 255);
    scaler.scale(wide.data(), 160 * 4, 160, 60, layout, frame.data(), true);
    EXPECT_NEAR(nv12At(layout, frame, 40, 30).y, 235, 3);  // white, full width
    EXPECT_EQ(nv12At(layout, frame, 40, 2).y, 16);         // bars above and below now
}

TEST(FrameScaler, EveryPathGivesBt709VideoRange) {
    // The own converter (same size) and libswscale (a real scale, either
    // layout) must agree, or one screen recording mixes two colour standards.
    struct Expected {
        std::uint8_t r, g, b;
    };
    const Expected colours[] = {{247, 71, 60}, {10, 130, 254},  {255, 0, 0},
                                {0, 255, 0},   {128, 128, 128}, {250, 220, 40}};
    auto bt709 = [](const Expected& c) {
        const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        return YuvProbe{int(std::lround(16 + 219 * y)), int(std::lround(128 + 224 * (b - y) / 1.8556)),
                        int(std::lround(128 + 224 * (r - y) / 1.5748))};
    };
    struct Path {
        const char* name;
        PixelFormat format;
        int size;
    };
    for (const Path path : {Path{"own", PixelFormat::nv12, 16}, Path{"scaled nv12", PixelFormat::nv12, 32},
                            Path{"scaled yuv420p", PixelFormat::yuv420p, 32}}) {
        for (const Expected& c : colours) {
            SCOPED_TRACE(::testing::Message() << path.name << " " << int(c.r) << "," << int(c.g) << "," << int(c.b));
            std::vector<std::uint8_t> bgrx;
            for (int i = 0; i < 16 * 16; ++i) bgrx.insert(bgrx.end(), {c.b, c.g, c.r, 0});
            std::size_t bytes = 0;
            auto layout = PixelBuffer::make(path.format, path.size, path.size, &bytes);
            std::vector<std::byte> frame(bytes);
            FrameScaler scaler;
            scaler.scale(bgrx.data(), 16 * 4, 16, 16, layout, frame.data(), false);
            const auto* base = reinterpret_cast<const std::uint8_t*>(frame.data());
            const int x = path.size / 2, y = path.size / 2;
            YuvProbe got =
                path.format == PixelFormat::nv12
                    ? nv12At(layout, frame, x, y)
                    : YuvProbe{base[layout.planeOffset[0] + std::size_t(y) * layout.planeStride[0] + x],
                               base[layout.planeOffset[1] + std::size_t(y / 2) * layout.planeStride[1] + x / 2],
                               base[layout.planeOffset[2] + std::size_t(y / 2) * layout.planeStride[2] + x / 2]};
            const YuvProbe want = bt709(c);
            EXPECT_NEAR(got.y, want.y, 1);
            EXPECT_NEAR(got.u, want.u, 1);
            EXPECT_NEAR(got.v, want.v, 1);
        }
    }
}

TEST(FrameScaler, WritesEveryPixelFormat) {
    std::vector<std::uint8_t> white(16 * 16 * 4, 255);
    for (auto format : {PixelFormat::nv12, PixelFormat::yuv420p, PixelFormat::bgra}) {
        std::size_t bytes = 0;
        auto layout = PixelBuffer::make(format, 32, 16, &bytes);
        std::vector<std::byte> frame(bytes);
        FrameScaler scaler;
        scaler.scale(white.data(), 16 * 4, 16, 16, layout, frame.data(), true);
        auto* base = reinterpret_cast<const std::uint8_t*>(frame.data());
        if (format == PixelFormat::bgra) {
            EXPECT_EQ(base[(8 * 32 + 16) * 4], 255);  // picture
            EXPECT_EQ(base[(8 * 32 + 1) * 4], 0);     // bar
            EXPECT_EQ(base[(8 * 32 + 1) * 4 + 3], 255);
        } else {
            EXPECT_NEAR(base[8 * 32 + 16], 235, 3);
            EXPECT_EQ(base[8 * 32 + 1], 16);
        }
    }
}

TEST(FrameScaler, FillsAPaddedFrameAsItFillsAPackedOne) {
    // Same size (own converter) and a real scale (libswscale), each into a
    // packed frame and into one laid out for writing without a copy.
    std::vector<std::uint8_t> bgrx(64 * 36 * 4);
    for (std::size_t i = 0; i < bgrx.size(); ++i) bgrx[i] = static_cast<std::uint8_t>((i * 37 + i / 97) & 0xff);
    for (int width : {64, 48}) {
        std::size_t packedBytes = 0, paddedBytes = 0;
        auto packed = PixelBuffer::make(PixelFormat::nv12, width, 36, &packedBytes);
        auto padded = FrameScaler::frameLayout(PixelFormat::nv12, width, 36, &paddedBytes);
        ASSERT_GT(padded.planeStride[0], width);
        std::vector<std::byte> a(packedBytes), b(paddedBytes, std::byte{0x77});
        FrameScaler one, other;
        one.scale(bgrx.data(), 64 * 4, 64, 36, packed, a.data(), false);
        other.scale(bgrx.data(), 64 * 4, 64, 36, padded, b.data(), false);
        for (int y = 0; y < 36; ++y)
            for (int x = 0; x < width; ++x) {
                auto p = nv12At(packed, a, x, y), q = nv12At(padded, b, x, y);
                ASSERT_EQ(p.y, q.y) << width << " " << x << "," << y;
                ASSERT_EQ(p.u, q.u) << width << " " << x << "," << y;
                ASSERT_EQ(p.v, q.v) << width << " " << x << "," << y;
            }
    }
}

TEST(Nv12Conversion, GivesVideoRangeBt709WithChromaFromEach2x2Block) {
    // 3×3: odd sides repeat the last column and row into their chroma.
    const int rgb[9][3] = {{255, 0, 0},     {255, 0, 0}, {0, 0, 255},  //
                           {255, 0, 0},     {255, 0, 0}, {0, 0, 255},  //
                           {255, 255, 255}, {0, 0, 0},   {0, 255, 0}};
    std::vector<std::uint8_t> pixels;
    for (const auto& p : rgb)
        pixels.insert(pixels.end(), {std::uint8_t(p[2]), std::uint8_t(p[1]), std::uint8_t(p[0]), 0});
    std::uint8_t luma[3 * 3] = {};
    std::uint8_t chroma[2 * 4] = {};
    convertBgrxToNv12(pixels.data(), 12, 3, 3, luma, 3, chroma, 4);
    EXPECT_EQ(luma[0], 63);     // red
    EXPECT_EQ(luma[2], 32);     // blue
    EXPECT_EQ(luma[6], 235);    // white
    EXPECT_EQ(luma[7], 16);     // black
    EXPECT_EQ(luma[8], 172);    // green
    EXPECT_EQ(chroma[0], 102);  // red block: U
    EXPECT_EQ(chroma[1], 240);  // red block: V
    EXPECT_EQ(chroma[2], 240);  // blue column: U
    EXPECT_EQ(chroma[3], 118);  // blue column: V
    // Last row alone: white and black average to mid grey, no colour.
    EXPECT_EQ(chroma[4], 128);
    EXPECT_EQ(chroma[5], 128);
    EXPECT_EQ(chroma[6], 42);  // green: U
    EXPECT_EQ(chroma[7], 26);  // green: V
}

TEST(FramePool, HandsBlocksOutAgainOnlyWhenEveryHolderIsDone) {
    FramePool pool(2);
    auto first = pool.take(1000);
    const auto* address = first->data();
    auto sample = SampleBuffer::videoWithData(PixelBuffer::make(PixelFormat::nv12, 10, 10, nullptr), first,
                                              MediaTime::zero(), MediaTime::invalid(), FrameStatus::complete);
    first.reset();
    EXPECT_EQ(pool.idleCount(), 0u) << "still held by the sample";
    sample = SampleBuffer();
    EXPECT_EQ(pool.idleCount(), 1u);
    auto again = pool.take(1000);
    EXPECT_EQ(again->data(), address);
    EXPECT_EQ(pool.allocatedCount(), 1u);

    // More returns than it keeps, another size, and blocks that outlive the pool.
    std::vector<std::shared_ptr<std::vector<std::byte>>> many;
    for (int i = 0; i < 4; ++i) many.push_back(pool.take(1000));
    many.clear();
    EXPECT_EQ(pool.idleCount(), 2u);
    auto other = pool.take(64);
    EXPECT_EQ(other->size(), 64u);
    EXPECT_EQ(pool.idleCount(), 0u);
    again.reset();
    EXPECT_EQ(pool.idleCount(), 0u) << "a block of the old size is freed";
    auto survivor = std::make_unique<FramePool>();
    auto kept = survivor->take(16);
    survivor.reset();
    kept.reset();  // freed without its pool (ASan would tell)
}

TEST(AudioCoalescer, GathersSmallPiecesIntoTwentyMillisecondBuffersWithExactTimes) {
    std::vector<SampleBuffer> out;
    AudioCoalescer coalescer(48000, 2, 960, [&](const SampleBuffer& b) { out.push_back(b); });
    // 2.5 ms pieces (120 frames) of a running count, from sample 48000 on.
    std::vector<float> all;
    std::int64_t position = 48000;
    auto piece = [&](int frames) {
        std::vector<float> samples;
        for (int i = 0; i < frames * 2; ++i) samples.push_back(static_cast<float>(all.size() + samples.size()));
        coalescer.add(samples, MediaTime(position, 48000));
        all.insert(all.end(), samples.begin(), samples.end());
        position += frames;
    };
    for (int i = 0; i < 20; ++i) piece(120);  // 2400 frames: two whole buffers, 480 left
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(coalescer.pendingFrames(), 480);
    // The clock jumps: what was gathered goes first, short, and the next buffer starts at the jump.
    position += 4800;
    piece(1000);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].frameCount(), 480);
    EXPECT_EQ(out[3].presentationTime(), MediaTime(48000 + 2400 + 4800, 48000));
    EXPECT_EQ(out[3].frameCount(), 1000);
    piece(120);
    coalescer.flush();
    coalescer.flush();  // nothing left: nothing sent
    ASSERT_EQ(out.size(), 5u);

    std::vector<float> joined;
    std::int64_t expectedStart = 48000;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 3) expectedStart += 4800;
        EXPECT_EQ(out[i].presentationTime(), MediaTime(expectedStart, 48000)) << i;
        EXPECT_EQ(out[i].duration(), MediaTime(out[i].frameCount(), 48000)) << i;
        expectedStart += out[i].frameCount();
        auto bytes = out[i].bytes();
        const auto* f = reinterpret_cast<const float*>(bytes.data());
        joined.insert(joined.end(), f, f + bytes.size() / sizeof(float));
    }
    EXPECT_EQ(joined, all);
}

// ---- cursor and blackout ----

TEST(DrawCursor, BlendsPremultipliedPixelsAndClipsAtTheEdges) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 100);
    BgrxImage image{pixels.data(), 16, 4, 4};
    // 2×2 cursor: opaque white, transparent, half-transparent black, opaque red.
    std::vector<std::uint32_t> cursor = {0xffffffff, 0x00000000, 0x80000000, 0xffff0000};
    drawCursor(image, cursor, 2, 2, 3, 3);  // only its top-left pixel is inside
    EXPECT_EQ(pixels[(3 * 4 + 3) * 4], 255);
    EXPECT_EQ(pixels[(3 * 4 + 2) * 4], 100);

    drawCursor(image, cursor, 2, 2, -1, -1);  // only its bottom-right pixel is inside
    EXPECT_EQ(pixels[0], 0);                  // blue of red
    EXPECT_EQ(pixels[2], 255);                // red

    drawCursor(image, cursor, 2, 2, 1, 1);
    EXPECT_EQ(pixels[(1 * 4 + 2) * 4], 100);              // transparent leaves the picture
    EXPECT_EQ(pixels[(2 * 4 + 1) * 4], 100 * 127 / 255);  // half black darkens it
}

TEST(BlackoutMask, LaterWindowsCoverEarlierOnes) {
    // 10×4 area at (100, 50); only "shown" windows stay visible.
    ScreenRect area{100, 50, 10, 4};
    std::vector<BlackoutMask::Layer> layers = {
        {{100, 50, 6, 4}, true},    // a Zoom window over the left part
        {{104, 50, 10, 2}, false},  // another app's window on top, partly outside
    };
    BlackoutMask mask(area, false, layers);
    std::vector<std::uint8_t> pixels(10 * 4 * 4, 200);
    mask.apply({pixels.data(), 40, 10, 4});
    auto visible = [&](int x, int y) { return pixels[(y * 10 + x) * 4] != 0; };
    EXPECT_TRUE(visible(0, 0));
    EXPECT_TRUE(visible(3, 0));
    EXPECT_FALSE(visible(4, 0));  // covered by the other window
    EXPECT_TRUE(visible(5, 3));   // the Zoom window below the other one
    EXPECT_FALSE(visible(6, 3));  // desktop
    EXPECT_EQ(mask.blackPixelCount(), 6 * 2 + 4 * 2);

    BlackoutMask everything(area, true, {{{90, 40, 5, 5}, false}});  // outside the area
    EXPECT_TRUE(everything.isEmpty());
}

// ---- displays ----

TEST(X11Displays, DisplayIdsAreStableAndNonZero) {
    EXPECT_EQ(X11Displays::displayID("screen"), X11Displays::displayID("screen"));
    EXPECT_NE(X11Displays::displayID("DP-1"), X11Displays::displayID("DP-2"));
    EXPECT_NE(X11Displays::displayID(""), 0u);
    // FNV-1a of "screen", so ids never change between versions.
    EXPECT_EQ(X11Displays::displayID("screen"), 0x55c54c11u);
}

TEST(X11Displays, PixelFactorFromXftDpi) {
    struct Case {
        const char* resources;
        double factor;
    };
    for (const Case& c : {Case{"", 1.0}, Case{"Xft.dpi:\t96\n", 1.0}, Case{"Xcursor.size: 24\nXft.dpi:\t192\n", 2.0},
                          Case{"Xft.dpi: 144", 1.5}, Case{"Xft.dpi:\t72\n", 1.0}, Case{"Xft.dpi:\tbig\n", 1.0},
                          Case{"Xft.dpi:\t9600\n", 4.0}, Case{"MyXft.dpi:\t192\n", 1.0}}) {
        EXPECT_DOUBLE_EQ(X11Displays::pixelsPerPointFromResources(c.resources), c.factor) << c.resources;
    }
}

}  // namespace
}  // namespace murmelode
