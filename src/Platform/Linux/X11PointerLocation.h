#pragma once

#include "Control/PointerLocation.h"

#include <memory>
#include <optional>
#include <string>

namespace murmelode {

class XcbConnection;

// The pointer and the monitors of the X server, in root-window pixels; the
// monitors' display numbers are the capture's. Opens its connection on first
// use and again after it broke; answers none (or no screens) while the server
// cannot be reached. Main thread.
class X11PointerLocation final : public PointerLocation {
public:
    // `display` as in $DISPLAY; the environment's when absent.
    explicit X11PointerLocation(std::optional<std::string> display = std::nullopt);
    ~X11PointerLocation() override;

    std::optional<Point> location() override;
    std::vector<Screen> screens() override;

private:
    XcbConnection* connection();

    std::optional<std::string> display_;
    std::unique_ptr<XcbConnection> connection_;
};

}  // namespace murmelode
