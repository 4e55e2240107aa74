#pragma once

#include "Recording/AccessibilityTree.h"

#include <chrono>

namespace murmelode {

// Other programs' user interfaces over AT-SPI2. Trusted means the desktop's
// accessibility bus is enabled. Every call into another process is bounded by the
// time-out; calls block, so they belong off the main thread. Any thread may use it;
// calls into the library are serialised.
class AtspiAccessibilityTree : public AccessibilityTree {
public:
    explicit AtspiAccessibilityTree(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    bool isTrusted() override;
    std::shared_ptr<AccessibilityElement> application(int pid) override;

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace murmelode
