// The road tests run in a network namespace of their own where only loopback is
// up, so nothing the program does can leave the machine. Every bus the program
// uses is started from here, inside it; the X server and the sound server are
// reached over their socket files, which work across namespaces.

#include "Road/RoadSupport.h"

#include "support/QtTestApp.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace murmelode::test {

namespace {
std::optional<std::string>& problem() {
    static std::optional<std::string> value = std::string("not tried");
    return value;
}
}  // namespace

const std::optional<std::string>& roadNetworkProblem() { return problem(); }

RoadDesktop& RoadDesktop::get() {
    // Ended by the exit of the test program: the keyring and the driver, then the buses.
    static RoadDesktop desktop;
    static bool started = false;
    if (!started) {
        started = true;
        // QtDBus, which the buses' set-up uses, needs an application object.
        qtTestApp("offscreen");
        if (!desktop.bus.isRunning()) {
            desktop.problem = "dbus-daemon could not be started";
        } else {
            desktop.accessibility = std::make_unique<AccessibilityBus>(desktop.bus.address());
            if (desktop.accessibility->address().empty()) {
                desktop.problem = desktop.accessibility->problem();
            } else {
                desktop.driver = std::make_unique<AtspiDriver>(desktop.accessibility->address());
                desktop.secrets = std::make_unique<SecretServiceDaemon>(desktop.bus.address());
                desktop.problem = desktop.secrets->problem();
            }
        }
    }
    return desktop;
}

}  // namespace murmelode::test

int main(int argc, char** argv) {
    // Before any thread starts: a namespace belongs to a thread.
    auto& problem = murmelode::test::problem();
    if (::unshare(CLONE_NEWNET) != 0) {
        problem = std::string(errno == EPERM ? "needs root; " : "") + "unshare: " + std::strerror(errno);
    } else {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (up) {
            request.ifr_flags |= IFF_UP;
            up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        if (fd >= 0) ::close(fd);
        if (up) {
            problem.reset();
        } else {
            problem = std::string("bringing loopback up: ") + std::strerror(errno);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
