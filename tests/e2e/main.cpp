// The end-to-end test program. Without arguments of its own it runs its tests in
// a network namespace of its own where only loopback is up, so nothing the
// program does can leave the machine; the sound server, the X server and the
// session bus are reached over unix sockets, which still work there. With
// "--record-child <marker>" it is the program that gets killed mid-recording.

#include "e2e/E2eSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace murmelode::test {
int recordChildMain(const std::string& marker);
}

int main(int argc, char** argv) {
    // A time zone with a half-hour offset: folder names must follow local time.
    ::setenv("TZ", "Asia/Kolkata", 1);
    if (argc == 3 && std::string(argv[1]) == "--record-child") return murmelode::test::recordChildMain(argv[2]);
    murmelode::test::enterLoopbackOnlyNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
