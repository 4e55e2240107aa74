#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <sys/types.h>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace murmelode::test {

// A message bus of the test's own (dbus-daemon with a private configuration and
// a service folder the test fills), stopped when the object goes.
class PrivateBus {
public:
    // Starts the daemon; address() is empty when that failed.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    static bool daemonInstalled();

    const std::string& address() const { return address_; }
    // Where .service files make names activatable (read when the bus starts and on ReloadConfig).
    const std::filesystem::path& serviceFolder() const { return serviceFolder_; }
    void reloadConfig();

private:
    std::filesystem::path folder_;
    std::filesystem::path serviceFolder_;
    std::string address_;
    pid_t pid_ = -1;
};

// Services a test puts on a bus: names it owns and objects it serves, run on a
// thread of their own.
class FakeBusServices {
public:
    explicit FakeBusServices(const std::string& address);
    ~FakeBusServices();
    FakeBusServices(const FakeBusServices&) = delete;
    FakeBusServices& operator=(const FakeBusServices&) = delete;

    // Owns `name`; true when the bus gave it.
    bool ownName(const std::string& name);
    // Serves org.a11y.Bus with an org.a11y.Status object whose IsEnabled starts at `enabled`.
    bool serveAccessibilityBus(bool enabled);
    bool accessibilityEnabled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace murmelode::test
