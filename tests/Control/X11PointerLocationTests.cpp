/*
 * Checks the pointer position and monitor list against a real X server, and the answers given when
 * there is none. One connection moves the pointer while the object under test asks over its own.
 * Without a display the live test is skipped, or fails where the environment promises a server.
 */
#include "Platform/Linux/X11Displays.h"
#include "Platform/Linux/X11PointerLocation.h"
#include "Platform/Linux/XcbConnection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace murmelode;

namespace {

// Just the exact value "1" counts; unset or anything else leaves a missing server as a skip.
bool servicesExpected() {
    const char* v = std::getenv("MURMELODE_TEST_SERVICES");
    return v && std::string(v) == "1";
}

// A macro because FAIL and GTEST_SKIP return from the function they stand in, which must be the
// test itself.
#define REQUIRE_DISPLAY()                                                          \
    do {                                                                           \
        const char* d = std::getenv("DISPLAY");                                    \
        if (!d || !*d) {                                                           \
            if (servicesExpected()) FAIL() << "The test X server is not running."; \
            GTEST_SKIP() << "No X server (DISPLAY is unset).";                     \
        }                                                                          \
    } while (0)

void warpPointer(XcbConnection& c, int x, int y) {
    xcb_warp_pointer(c.get(), XCB_NONE, c.root(), 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    // A round trip makes sure the server has moved it.
    c.wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c.get()).sequence, c.deadline());
}

TEST(X11PointerLocation, FollowsThePointerAndListsTheCapturesMonitors) {
    REQUIRE_DISPLAY();
    XcbConnection mover;
    X11PointerLocation pointer;
    // Two positions, so a fixed answer cannot pass.
    for (auto [x, y] : {std::pair{10, 20}, std::pair{300, 200}}) {
        warpPointer(mover, x, y);
        auto at = pointer.location();
        ASSERT_TRUE(at);
        EXPECT_EQ(at->x, x);
        EXPECT_EQ(at->y, y);
    }
    auto screens = pointer.screens();
    auto monitors = X11Displays::monitors(mover);
    // Equal sizes are required first, as the loop indexes both lists.
    ASSERT_EQ(screens.size(), monitors.size());
    ASSERT_FALSE(screens.empty());
    for (std::size_t i = 0; i < screens.size(); ++i) {
        EXPECT_EQ(screens[i].displayID, monitors[i].displayID);
        EXPECT_EQ(screens[i].width, monitors[i].width);
        EXPECT_EQ(screens[i].height, monitors[i].height);
    }
    // The pointer still rests at 300, 200 from the last pass.
    EXPECT_TRUE(screens[0].contains(*pointer.location()));
}

// Construction must survive a failed connection.
TEST(X11PointerLocation, UnreachableServerAnswersNothing) {
    X11PointerLocation pointer(std::string(":987"));
    EXPECT_FALSE(pointer.location());
    EXPECT_TRUE(pointer.screens().empty());
}

}  // namespace
