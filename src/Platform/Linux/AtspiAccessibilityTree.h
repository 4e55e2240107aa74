#pragma once

#include "Recording/AccessibilityTree.h"

#include <chrono>
#include <mutex>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace murmelode {

// Other programs' user interfaces over AT-SPI2. Trusted means the desktop's
// accessibility bus is enabled. Every call into another process is bounded by the
// time-out; calls block, so they belong off the main thread. Any thread may use it;
// calls into the library are serialised.
class AtspiAccessibilityTree : public AccessibilityTree {
public:
    explicit AtspiAccessibilityTree(std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
    ~AtspiAccessibilityTree() override;
    AtspiAccessibilityTree(const AtspiAccessibilityTree&) = delete;
    AtspiAccessibilityTree& operator=(const AtspiAccessibilityTree&) = delete;

    bool isTrusted() override;
    std::shared_ptr<AccessibilityElement> application(int pid) override;

private:
    // The session bus connection of the trust check, kept for later checks (it is
    // asked on every tick while a recording follows the mute state).
    GDBusConnection* sessionBus(const std::string& address);

    std::chrono::milliseconds timeout_;
    std::mutex busMutex_;
    GDBusConnection* bus_ = nullptr;
    std::string busAddress_;
};

}  // namespace murmelode
