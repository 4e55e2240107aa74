#pragma once

#include "App/PrivateBus.h"
#include "Road/AtspiDriver.h"

#include <memory>
#include <optional>
#include <string>

namespace murmelode::test {

// Why the road tests are not in a loopback-only network namespace; none when they are.
const std::optional<std::string>& roadNetworkProblem();

// The session bus, the accessibility bus on it and the driver of this test
// program, made on first use and kept until the program ends: libatspi connects
// to one accessibility bus per process, once.
struct RoadDesktop {
    PrivateBus bus;
    std::unique_ptr<AccessibilityBus> accessibility;
    std::unique_ptr<AtspiDriver> driver;
    std::string problem;  // empty when everything runs

    static RoadDesktop& get();
};

}  // namespace murmelode::test
