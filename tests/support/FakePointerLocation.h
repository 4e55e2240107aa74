/*
 * Answers pointer and screen queries from two fields the test assigns; an unset pointer is
 * returned as no location.
 */
#pragma once

#include "Control/PointerLocation.h"

#include <optional>
#include <vector>

namespace murmelode::test {

class FakePointerLocation final : public PointerLocation {
public:
    std::optional<Point> pointer;
    std::vector<Screen> screenList;

    std::optional<Point> location() override { return pointer; }
    std::vector<Screen> screens() override { return screenList; }
};

}  // namespace murmelode::test
