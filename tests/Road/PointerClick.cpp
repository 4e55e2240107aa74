/*
 * Moves the pointer, then presses and releases its first button, over a display connection opened
 * for this one click and closed again; without a display or XTest it throws before sending any
 * input.
 */
#include "Road/AtspiDriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace murmelode::test {

void clickScreenAt(int x, int y) {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) throw RoadFailure("cannot open the X display for a click");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        throw RoadFailure("the X server has no XTest extension");
    }
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    // XSync sends the buffered request and waits until the server has handled it; without it the
    // pause could pass before the pointer moved.
    XSync(display, False);
    // Apart, as a hand would: the widget sees the pointer arrive before the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace murmelode::test
