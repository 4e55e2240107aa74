#include "Integration/ServiceGate.h"
#include "Platform/Linux/LinuxPermissionProbes.h"
#include "Store/TempFolder.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace murmelode {
namespace {

using test::ScopedEnv;

// ---- the shared sound server and X server ----

TEST(PulseProbeTest, TheTestMicrophoneIsFound) {
    MURMELODE_REQUIRE_SERVICE(test::envIsSet("MURMELODE_TEST_PULSE"), "PulseAudio");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LinuxPermissionProbes().microphoneAvailable());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(XProbeTest, TheTestDisplayOpens) {
    MURMELODE_REQUIRE_SERVICE(test::envIsSet("DISPLAY"), "an X display");
    EXPECT_TRUE(LinuxPermissionProbes().screenCaptureAvailable());
    LinuxPermissionProbes::Options options;
    options.display = std::getenv("DISPLAY");
    ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_TRUE(LinuxPermissionProbes(options).screenCaptureAvailable());
}

// Programs under test connect while the tests' own probes connect and leave. A server
// that resets when its last client leaves drops the connections still in their set-up
// then; under load that refused about one program start in six.
TEST(XProbeTest, ConnectionsSurviveClientsComingAndGoing) {
    MURMELODE_REQUIRE_SERVICE(test::envIsSet("DISPLAY"), "an X display");
    // Processes rather than threads: libXau's connection set-up is not thread-safe.
    std::vector<pid_t> clients;
    for (int t = 0; t < 3; ++t) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int refused = 0;
            for (int i = 0; i < 150; ++i) {
                xcb_connection_t* c = xcb_connect(nullptr, nullptr);
                if (xcb_connection_has_error(c)) {
                    ++refused;
                } else if (t == 0) {
                    // One client makes a round trip each time, as a real program does.
                    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                }
                xcb_disconnect(c);
            }
            ::_exit(std::min(refused, 150));
        }
        clients.push_back(pid);
    }
    int refused = 0;
    for (pid_t pid : clients) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        refused += WEXITSTATUS(status);
    }
    EXPECT_EQ(refused, 0) << "of 450 connections";
}

}  // namespace
}  // namespace murmelode
