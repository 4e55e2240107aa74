// Content and screen video against the test X server (Xvfb, 1280×800, one
// RandR monitor named "screen", no window manager).
#include "BuildInfo.h"
#include "Capture/CaptureTestSupport.h"
#include "Platform/Linux/X11ContentProvider.h"
#include "Platform/Linux/X11Displays.h"
#include "Platform/Linux/X11Grabber.h"
#include "Recording/CaptureSourcePlan.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include <mutex>
#include <thread>

namespace murmelode {
namespace {

using namespace std::chrono_literals;
using test::TestWindow;

// These tests open coloured windows on the test X server, film them with X11Grabber and judge the
// NV12 frames by the colour found at a few chosen pixels. Frames collects what the grabber
// delivers through its handlers, and colourAt turns one pixel back into a colour name. The
// fixture's two helpers build the stream settings for filming a display or a window.
// X11ContentProvider is tested apart from that, for its lists of displays, applications and
// windows and for its scale. Frame checks rely on a sample being there as soon as startCapture
// returns.
constexpr std::uint32_t red = 0xff0000;
constexpr std::uint32_t blue = 0x0000ff;
constexpr std::uint32_t green = 0x00ff00;

// Collects samples and stop errors from the grabber's callbacks. The methods lock the mutex
// because frames can arrive while the test thread reads. The handlers keep a pointer to this
// object, so it must outlive the grabber: declare it first, and it is destroyed last.
struct Frames {
    std::mutex mutex;
    std::vector<SampleBuffer> frames;
    std::vector<std::string> failures;

    CaptureStreamHandlers handlers() {
        CaptureStreamHandlers h;
        h.onSample = [this](const SampleBuffer& b) {
            std::lock_guard lock(mutex);
            frames.push_back(b);
        };
        h.onStopWithError = [this](std::exception_ptr e) {
            std::lock_guard lock(mutex);
            try {
                // An exception_ptr can only be read by throwing it again. Just the message is
                // kept, for the tests that expect no failures.
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                failures.push_back(x.what());
            }
        };
        return h;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    // Needs at least one frame, since back() on an empty vector is undefined. It returns a copy
    // made under the lock, because a later push_back may move the vector's elements and leave a
    // reference dangling.
    SampleBuffer last() {
        std::lock_guard lock(mutex);
        return frames.back();
    }
    void clear() {
        std::lock_guard lock(mutex);
        frames.clear();
    }
};

enum class Colour { red, green, blue, black, other };

// Lets EXPECT_STREQ print a colour word when a probe fails, where the enum would show as a bare
// number.
const char* name(Colour c) {
    switch (c) {
        case Colour::red: return "red";
        case Colour::green: return "green";
        case Colour::blue: return "blue";
        case Colour::black: return "black";
        case Colour::other: return "other";
    }
    return "?";
}

// The colour of an NV12 frame at a pixel, told apart by BT.709 video-range values.
Colour colourAt(const SampleBuffer& frame, int x, int y) {
    const auto* layout = frame.pixelBuffer();
    const auto* base = reinterpret_cast<const std::uint8_t*>(frame.bytes().data());
    // Bytes per row come from the stride, which may be larger than the width, so the row offset
    // must not be computed from the width.
    int Y = base[layout->planeOffset[0] + std::size_t(y) * layout->planeStride[0] + x];
    // NV12 stores one U, V byte pair for each 2×2 block of pixels. Pixel (321, 241) therefore
    // reads chroma row 120 at byte 320 for U and 321 for V; (x / 2) * 2 rounds down to the start
    // of the pair.
    const auto* uv = base + layout->planeOffset[1] + std::size_t(y / 2) * layout->planeStride[1] + (x / 2) * 2;
    int U = uv[0], V = uv[1];
    // The tolerance absorbs rounding in the colour conversion and in scaling. Black and blue come
    // close in Y (16 and 32), but their U values, 128 and 240, keep them apart.
    auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
    if (near(Y, 16) && near(U, 128) && near(V, 128)) return Colour::black;
    // Pure red in BT.709 has luma 0.2126, so Y is 16 + 219 × 0.2126 ≈ 63, and V reaches its
    // video-range maximum of 240. The green and blue rows follow from the same formulas.
    if (near(Y, 63) && near(U, 102) && near(V, 240)) return Colour::red;
    if (near(Y, 173) && near(U, 42) && near(V, 26)) return Colour::green;
    if (near(Y, 32) && near(U, 240) && near(V, 118)) return Colour::blue;
    return Colour::other;
}

struct X11CaptureTest : ::testing::Test {
    void SetUp() override {
        MURMELODE_REQUIRE_DISPLAY();
        // The pointer out of the way of the probed pixels.
        test::warpPointer(1279, 799);
    }

    static VideoStreamConfiguration display(ContentFilter::Kind kind, std::vector<CaptureApplication> apps,
                                            int width = 1280, int height = 800, int fps = 10) {
        VideoStreamConfiguration c;
        c.filter.kind = kind;
        c.filter.displayID = X11Displays::displayID("screen");
        c.filter.applications = std::move(apps);
        c.width = width;
        c.height = height;
        // The interval is one frame's duration as a fraction of a second: 10 fps gives 1/10 s.
        c.minimumFrameInterval = MediaTime(1, fps);
        return c;
    }
    // Only the window's id is filled in; its title, frame and owner keep their defaults, so the
    // grabber has to work from the id.
    static VideoStreamConfiguration window(std::uint32_t id, int width, int height, int fps = 10) {
        VideoStreamConfiguration c;
        c.filter.kind = ContentFilter::Kind::window;
        CaptureWindow w;
        w.windowID = id;
        c.filter.window = w;
        c.width = width;
        c.height = height;
        c.minimumFrameInterval = MediaTime(1, fps);
        return c;
    }
};

TEST_F(X11CaptureTest, ContentListsTheMonitorOurProcessAndItsWindows) {
    // The dash and curly quotes lie outside ASCII, so the title check below also covers UTF-8
    // text.
    TestWindow window(100, 60, 640, 480, red, "Murmelode – test “window”");
    X11ContentProvider provider;
    auto content = provider.shareableContent();

    ASSERT_EQ(content.displays.size(), 1u);
    auto id = X11Displays::displayID("screen");
    EXPECT_EQ(content.displays[0].displayID, id);
    EXPECT_EQ(content.displays[0].width, 1280);
    EXPECT_EQ(content.displays[0].height, 800);
    EXPECT_EQ(provider.mainDisplayID(), id);  // no primary output: the first monitor
    ASSERT_EQ(provider.screens().size(), 1u);
    EXPECT_EQ(provider.screens()[0].localizedName, "screen");
    EXPECT_EQ(CaptureSourcePlan::screenName(id, provider.screens()), "screen");
    EXPECT_EQ(provider.pixelsPerPoint(), 1.0);

    bool ownApp = false;
    // Stays false if our process is missing from the list as well as if it is listed under another
    // bundle identifier.
    for (const auto& app : content.applications) {
        if (app.processID == ::getpid()) ownApp = app.bundleIdentifier == MURMELODE_BUNDLE_ID;
    }
    EXPECT_TRUE(ownApp);

    const CaptureWindow* found = nullptr;
    for (const auto& w : content.windows) {
        if (w.windowID == window.id()) found = &w;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->owningProcessID, ::getpid());
    EXPECT_EQ(found->title, "Murmelode – test “window”");
    EXPECT_EQ(found->frame.x, 100);
    EXPECT_EQ(found->frame.y, 60);
    EXPECT_EQ(found->frame.width, 640);
    EXPECT_EQ(found->frame.height, 480);
    EXPECT_TRUE(found->isOnScreen);
}

// A high-DPI desktop's Xft.dpi scales fonts; window sizes on X11 are already pixels.
TEST_F(X11CaptureTest, XftDpiDoesNotEnlargeTheVideo) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // At the usual base of 96 dpi these values would mean scales of 2 and 1.5. The second text
    // puts another resource first, so the dpi entry is not at the start.
    for (const std::string resources : {"Xft.dpi:\t192\n", "Xft.antialias:\t1\nXft.dpi:\t144\n"}) {
        SCOPED_TRACE(resources);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(resources.size()), resources.data());
        // The server handles one connection's requests in order, so this reply proves the property
        // is set before the provider looks. xcb replies are allocated with malloc, hence free.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the change has been made
        X11ContentProvider provider;
        EXPECT_EQ(provider.pixelsPerPoint(), 1.0);
        EXPECT_EQ(CaptureSourcePlan::videoSize(800, 600, provider.pixelsPerPoint()),
                  (CaptureSourcePlan::VideoSize{800, 600}));
    }
    // The property sits on the root window and would outlast this test, so it is removed for the
    // tests that follow. The round trip after it makes sure the request was handled before
    // disconnecting.
    xcb_delete_property(c, root, XCB_ATOM_RESOURCE_MANAGER);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST_F(X11CaptureTest, WithoutAnXServerTheContentHasNoDisplay) {
    X11ContentProvider provider(std::string(":9876"), 300ms);
    auto content = provider.shareableContent();
    EXPECT_TRUE(content.displays.empty());
    EXPECT_TRUE(content.windows.empty());
    // The application list does not depend on the X server: it still has entries when displays and
    // windows are empty.
    EXPECT_FALSE(content.applications.empty());
    EXPECT_FALSE(provider.mainDisplayID());
    EXPECT_EQ(provider.pixelsPerPoint(), 1.0);
}

TEST_F(X11CaptureTest, DisplayFramesHaveTheSizeRateAndPictureAsked) {
    TestWindow window(200, 100, 300, 200, red, "red");
    Frames got;
    X11Grabber grabber(display(ContentFilter::Kind::displayExcludingApplications, {}), got.handlers());
    auto startedAt = monotonicHostTime();
    grabber.startCapture();
    EXPECT_GE(got.count(), 1u) << "the first frame is there when start returns";
    std::this_thread::sleep_for(1s);
    grabber.stopCapture();
    auto stoppedAt = monotonicHostTime();
    auto count = got.count();
    // At 10 fps this pause is one and a half frame intervals, so a grabber that was still running
    // would add a frame.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(got.count(), count) << "frames after stop";

    // 10 frames per second over about a second.
    EXPECT_GE(count, 9u);
    // One frame at the start and one each 0.1 s make about 11 in a second; the bounds leave room
    // for scheduling delays.
    EXPECT_LE(count, 12u);
    // The frames are read directly from here on. Calling count() or last() while this lock is held
    // would lock the same non-recursive mutex twice.
    std::lock_guard lock(got.mutex);
    MediaTime previous = startedAt;
    for (const auto& f : got.frames) {
        ASSERT_EQ(f.pixelBuffer()->width, 1280);
        ASSERT_EQ(f.pixelBuffer()->height, 800);
        ASSERT_EQ(f.pixelBuffer()->format, PixelFormat::nv12);
        ASSERT_EQ(f.frameStatus(), FrameStatus::complete);
        EXPECT_GE(f.presentationTime(), previous);
        EXPECT_LE(f.presentationTime(), stoppedAt);
        previous = f.presentationTime();
    }
    // Frames are separated by count - 1 gaps: 11 frames spanning 1.0 s give 0.1 s each.
    auto span = (got.frames.back().presentationTime() - got.frames.front().presentationTime()).seconds();
    EXPECT_NEAR(span / double(count - 1), 0.1, 0.02);

    const auto& frame = got.frames.back();
    EXPECT_EQ(colourAt(frame, 350, 200), Colour::red);
    EXPECT_EQ(colourAt(frame, 100, 50), Colour::black);  // the root window's background
    EXPECT_TRUE(got.failures.empty());
}

TEST_F(X11CaptureTest, DisplayIsScaledIntoTheFrameSize) {
    TestWindow window(0, 0, 640, 400, red, "red");
    Frames got;
    X11Grabber grabber(display(ContentFilter::Kind::displayExcludingApplications, {}, 640, 400), got.handlers());
    // Stopping straight away is enough, because the first frame has been delivered before
    // startCapture returns.
    grabber.startCapture();
    grabber.stopCapture();
    ASSERT_GE(got.count(), 1u);
    auto frame = got.last();
    EXPECT_EQ(frame.pixelBuffer()->width, 640);
    // The 1280×800 screen is halved, so the window fills columns 0–319 and rows 0–199 of the
    // frame. The black probe at (500, 300) corresponds to (1000, 600) on the screen.
    EXPECT_EQ(colourAt(frame, 150, 100), Colour::red);    // the window's quarter of the screen
    EXPECT_EQ(colourAt(frame, 500, 300), Colour::black);  // the rest
}

TEST_F(X11CaptureTest, DisplayBlackoutFollowsTheFilter) {
    // Ours (as a Zoom client stands in) and a window of another process on top, half over ours.
    TestWindow ours(100, 100, 400, 300, red, "Zoom Meeting");
    TestWindow theirs(400, 100, 400, 300, blue, "Other", 1);
    // Carries our real process id, which ties the entry to the window opened by this test.
    CaptureApplication self{"us.zoom.xos", static_cast<std::int32_t>(::getpid()), "zoom"};
    struct Case {
        const char* name;
        ContentFilter::Kind kind;
        // The expected colours at four probes in row order across the screen. Our window spans x
        // 100–499 and the other 400–799, so x = 200 is ours alone, 450 is the overlap with the
        // other on top, and 700 is the other alone. In the overlap the top window decides: with
        // only ours listed it turns black and does not reveal our red beneath.
        Colour ourPart, coveredPart, theirPart, desktop;
    };
    for (const Case& c : {
             Case{"only the listed application", ContentFilter::Kind::displayIncludingApplications, Colour::red,
                  Colour::black, Colour::black, Colour::black},
             Case{"all but the listed application", ContentFilter::Kind::displayExcludingApplications, Colour::black,
                  Colour::blue, Colour::blue, Colour::black},
         }) {
        SCOPED_TRACE(c.name);
        Frames got;
        X11Grabber grabber(display(c.kind, {self}), got.handlers());
        grabber.startCapture();
        grabber.stopCapture();
        ASSERT_GE(got.count(), 1u);
        auto frame = got.last();
        EXPECT_STREQ(name(colourAt(frame, 200, 200)), name(c.ourPart));
        EXPECT_STREQ(name(colourAt(frame, 450, 200)), name(c.coveredPart));
        EXPECT_STREQ(name(colourAt(frame, 700, 200)), name(c.theirPart));
        EXPECT_STREQ(name(colourAt(frame, 1000, 600)), name(c.desktop));
    }
}

TEST_F(X11CaptureTest, TheBlackoutFollowsWindowsThatAppearWhileFilming) {
    TestWindow ours(100, 100, 300, 300, red, "mine");
    CaptureApplication self{"com.murmelode.Murmelode", static_cast<std::int32_t>(::getpid()), "murmelode"};
    Frames got;
    X11Grabber::Options options;
    // Far shorter than the 2 s waits below, which leave time for about 40 refreshes.
    options.windowRefresh = 50ms;
    X11Grabber grabber(display(ContentFilter::Kind::displayExcludingApplications, {self}, 1280, 800, 20),
                       got.handlers(), monotonicHostTime, options);
    grabber.startCapture();
    ASSERT_EQ(colourAt(got.last(), 200, 200), Colour::black);
    {
        // Lives only inside this block, so its place is free again before the next window opens
        // there.
        TestWindow other(600, 100, 300, 300, green, "other", 1);
        EXPECT_TRUE(test::waitUntil([&] { return colourAt(got.last(), 700, 200) == Colour::green; }, 2s));
    }
    // Another of ours on top of the green one's place, after it closed.
    TestWindow second(600, 100, 300, 300, blue, "mine too");
    EXPECT_TRUE(test::waitUntil([&] { return colourAt(got.last(), 700, 200) == Colour::black; }, 2s));
    grabber.stopCapture();
}

TEST_F(X11CaptureTest, WindowIsFilmedWhileCoveredAndRefittedWhenResized) {
    TestWindow target(100, 100, 640, 480, red, "Zoom Meeting");
    TestWindow cover(200, 200, 300, 200, blue, "cover", 1);
    Frames got;
    X11Grabber grabber(window(target.id(), 640, 480, 20), got.handlers());
    grabber.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return got.count() >= 3; }, 2s));
    auto frame = got.last();
    EXPECT_EQ(frame.pixelBuffer()->width, 640);
    EXPECT_EQ(frame.pixelBuffer()->height, 480);
    // The cover spans screen x 200–499 and y 200–399. Frame point (320, 240) is screen point (420,
    // 340), since the target starts at (100, 100), and so lies beneath it.
    EXPECT_EQ(colourAt(frame, 320, 240), Colour::red) << "the covering window is not filmed";

    // Half as wide: the picture keeps its aspect, bars left and right.
    target.resize(320, 480);
    // The 320-pixel picture is centred in the 640-pixel frame, leaving bars of (640 - 320) / 2 =
    // 160 columns on each side. Columns 20 and 620 fall in the bars and 320 in the picture. The
    // wait is needed because the refit shows up only in a later frame.
    ASSERT_TRUE(test::waitUntil([&] { return colourAt(got.last(), 20, 240) == Colour::black; }, 2s));
    frame = got.last();
    EXPECT_EQ(frame.pixelBuffer()->width, 640);
    EXPECT_EQ(colourAt(frame, 320, 240), Colour::red);
    EXPECT_EQ(colourAt(frame, 620, 240), Colour::black);
    grabber.stopCapture();
    EXPECT_TRUE(got.failures.empty());
}

TEST_F(X11CaptureTest, AWindowThatClosesStopsTheFramesButNotTheStream) {
    // Held by pointer so that the test can close the window while the grabber is still running.
    auto target = std::make_unique<TestWindow>(100, 100, 200, 200, red, "short-lived");
    Frames got;
    X11Grabber grabber(window(target->id(), 200, 200, 20), got.handlers());
    grabber.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return got.count() >= 2; }, 2s));
    target.reset();
    // Four frame intervals at 20 fps let a frame already under way arrive before counting. The
    // next 300 ms cover six more intervals, in which the count must not move.
    std::this_thread::sleep_for(200ms);
    auto count = got.count();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(got.count(), count);
    grabber.stopCapture();
    EXPECT_TRUE(got.failures.empty());
}

TEST_F(X11CaptureTest, MissingTargetsAndServersAreErrors) {
    Frames got;
    // Both failures are thrown by the constructor, so the caller gets them directly and
    // startCapture is not reached.
    EXPECT_THROW(X11Grabber(window(0x7fffff0, 100, 100), got.handlers()), std::runtime_error);
    X11Grabber::Options noServer;
    noServer.display = ":9876";
    EXPECT_THROW(X11Grabber(display(ContentFilter::Kind::displayExcludingApplications, {}), got.handlers(),
                            monotonicHostTime, noServer),
                 std::runtime_error);
}

TEST_F(X11CaptureTest, ThePointerIsDrawnIn) {
    TestWindow window(0, 0, 400, 400, green, "green");
    // Takes one frame with the pointer shown or hidden. Frames and grabber are local to the call,
    // so the frame is returned by value.
    auto grabAt = [&](bool cursor) {
        auto c = display(ContentFilter::Kind::displayExcludingApplications, {});
        c.showsCursor = cursor;
        Frames got;
        X11Grabber grabber(c, got.handlers());
        grabber.startCapture();
        grabber.stopCapture();
        return got.last();
    };
    // Undoes the parking from SetUp, placing the pointer over the green window and inside the box
    // probed below.
    test::warpPointer(200, 200);
    // Somewhere near the pointer's hot spot the picture is not green any more.
    auto changedNearPointer = [](const SampleBuffer& f) {
        // Counts the pixels that are not green among the 25 × 25 = 625 around the pointer. The box
        // lies well within the 400×400 window, so the desktop cannot add to the count.
        int changed = 0;
        for (int y = 190; y < 215; ++y)
            for (int x = 190; x < 215; ++x) changed += colourAt(f, x, y) != Colour::green;
        return changed;
    };
    EXPECT_GT(changedNearPointer(grabAt(true)), 10);
    // The same scene without the pointer must be entirely green, which shows that the pixels
    // counted above come from the pointer.
    EXPECT_EQ(changedNearPointer(grabAt(false)), 0);
}

}  // namespace
}  // namespace murmelode
