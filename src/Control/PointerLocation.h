#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace murmelode {

// Where the mouse pointer is and which screens it can be on, in one desktop
// coordinate space. Main thread; answers at once.
class PointerLocation {
public:
    struct Point {
        double x = 0;
        double y = 0;
    };
    struct Screen {
        // None when the screen reports no display number.
        std::optional<std::uint32_t> displayID;
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;

        // Left and top edges belong to the screen, right and bottom ones don't.
        bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    };

    virtual ~PointerLocation() = default;

    // None when the pointer's position cannot be read.
    virtual std::optional<Point> location() = 0;
    // The connected screens in the platform's order.
    virtual std::vector<Screen> screens() = 0;
};

}  // namespace murmelode
