#pragma once

#include "Platform/Linux/XcbConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// One monitor of the X screen, in root-window pixels.
struct X11Monitor {
    std::uint32_t displayID = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// The X server's monitors (RandR) and its pixel factor.
namespace X11Displays {

// A stable non-zero id for a monitor name: the same name gives the same id in
// every run and on every machine.
std::uint32_t displayID(std::string_view monitorName);

// The active monitors in the server's order; without RandR monitors, one of the
// root window's size named "screen". Throws as XcbConnection does.
std::vector<X11Monitor> monitors(XcbConnection& connection);

// The primary monitor, else the first one.
std::optional<X11Monitor> mainMonitor(const std::vector<X11Monitor>& monitors);

// Device pixels per point: the desktop's Xft.dpi over 96 (1 without one),
// kept between 1 and 4.
double pixelsPerPoint(XcbConnection& connection);
// The same from the root window's resource text.
double pixelsPerPointFromResources(std::string_view resources);

}  // namespace X11Displays

}  // namespace murmelode
