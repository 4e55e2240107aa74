#pragma once

#include "App/PrivateBus.h"
#include "Road/AtspiDriver.h"

#include <memory>
#include <optional>
#include <string>

namespace murmelode::test {

// Why the road tests are not in a loopback-only network namespace; none when they are.
const std::optional<std::string>& roadNetworkProblem();

// gnome-keyring's Secret Service on a session bus, unlocked before any call so
// that no prompt can hang a test, with its own home and runtime folders. Ended
// when this goes.
class SecretServiceDaemon {
public:
    explicit SecretServiceDaemon(const QString& sessionBusAddress, double seconds = 30);
    ~SecretServiceDaemon();
    SecretServiceDaemon(const SecretServiceDaemon&) = delete;
    SecretServiceDaemon& operator=(const SecretServiceDaemon&) = delete;

    // Empty when org.freedesktop.secrets answers on the bus.
    const std::string& problem() const { return problem_; }

private:
    int pid_ = -1;
    std::string folder_;
    std::string problem_;
};

// The session bus, the accessibility bus on it and the driver of this test
// program, made on first use and kept until the program ends: libatspi connects
// to one accessibility bus per process, once.
struct RoadDesktop {
    PrivateBus bus;
    std::unique_ptr<AccessibilityBus> accessibility;
    std::unique_ptr<AtspiDriver> driver;
    std::unique_ptr<SecretServiceDaemon> secrets;
    std::string problem;  // empty when everything runs

    static RoadDesktop& get();
};

}  // namespace murmelode::test
