#include "Integration/ServiceGate.h"
#include "Platform/Linux/LinuxPermissionProbes.h"
#include "Store/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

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

}  // namespace
}  // namespace murmelode
