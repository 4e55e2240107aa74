/*
 * Tests the real sleeper's timing and cancellation, and the percent encoding of URL components and
 * path segments. The sleeper tests use real time, with short waits where a sleep should finish and
 * 60 s waits where cancellation must cut it short. Upper time bounds are loose so that a busy
 * machine does not fail them.
 */
#include "Transcription/PercentEncoding.h"
#include "Transcription/Sleeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace murmelode {
namespace {

TEST(BootTimeSleeper, WaitsTheTimeOnItsOwnClock) {
    BootTimeSleeper sleeper;
    CancellationToken token;
    double before = sleeper.now();
    sleeper.sleep(0.05, token);
    double slept = sleeper.now() - before;
    EXPECT_GE(slept, 0.05);
    EXPECT_LT(slept, 2.0);

    // Nothing to wait for.
    before = sleeper.now();
    sleeper.sleep(0, token);
    sleeper.sleep(-1, token);
    EXPECT_LT(sleeper.now() - before, 0.5);
}

TEST(BootTimeSleeper, CancellationEndsTheWait) {
    auto sleeper = BootTimeSleeper::shared();
    CancellationToken already;
    already.cancel();
    // A token cancelled beforehand must throw at once instead of starting the 60 s wait.
    EXPECT_THROW(sleeper->sleep(60, already), CancelledError);

    CancellationToken token;
    auto started = std::chrono::steady_clock::now();
    // The lambda takes a copy of the token, so this also relies on copies sharing one cancelled
    // state.
    auto waiting = std::async(std::launch::async, [sleeper, token] {
        try {
            sleeper->sleep(60, token);
            return false;
        } catch (const CancelledError&) {
            return true;
        }
    });
    // Gives the other thread time to enter its sleep, so that the cancel most likely interrupts a
    // wait in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    token.cancel();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A cancelled token's callback outlives the sleep harmlessly.
    CancellationToken later;
    sleeper->sleep(0.01, later);
    later.cancel();
}

TEST(BootTimeSleeper, EachSleepTakesItsCallbackOffTheTokenWhenItEnds) {
    BootTimeSleeper sleeper;
    CancellationToken shared;
    for (int i = 0; i < 50; ++i) sleeper.sleep(0.001, shared);
    // Without this cleanup, a token shared by a long polling loop would collect one callback per
    // sleep.
    EXPECT_EQ(shared.registrationCount(), 0u);

    // Also when the sleep ends by cancellation.
    auto waiting = std::async(std::launch::async, [&] {
        try {
            sleeper.sleep(60, shared);
        } catch (const CancelledError&) {
        }
    });
    while (shared.registrationCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above has seen the callback registered, so this cancel reaches a sleep already
    // under way.
    shared.cancel();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(shared.registrationCount(), 0u);
}

TEST(PercentEncoding, OnlyUnreservedBytesStay) {
    std::string all;
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    std::string encoded = PercentEncoding::encodeComponent(all);
    std::string kept;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // Together with the loop's own increment this skips all three characters of an escape
            // such as "%2B".
            i += 2;
            continue;
        }
        kept.push_back(encoded[i]);
    }
    // Input bytes run from 0 to 255, so the survivors appear in ASCII order.
    EXPECT_EQ(kept, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
    EXPECT_EQ(PercentEncoding::encodeComponent("a b+c&d=e#f/g?h%"), "a%20b%2Bc%26d%3De%23f%2Fg%3Fh%25");
    // "." and ".." have a special meaning as path segments, so their dots are escaped there; "..."
    // has none and stays.
    EXPECT_EQ(PercentEncoding::encodePathSegment("."), "%2E");
    EXPECT_EQ(PercentEncoding::encodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(PercentEncoding::encodePathSegment("..."), "...");
    EXPECT_EQ(PercentEncoding::encodePathSegment(""), "");
}

}  // namespace
}  // namespace murmelode
