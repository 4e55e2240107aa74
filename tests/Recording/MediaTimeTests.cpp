/*
 * Checks the time arithmetic, sample buffers and job queue that recording rests on. MediaTime is a
 * value over a timescale, and the tests require exact comparison and sums wherever a common
 * timescale fits, with rounding otherwise. SampleBuffer copies made by retiming carry new times
 * but share one block of bytes. SerialQueue runs jobs one after another on its own thread, and its
 * sync call doubles as a barrier that lets the tests read shared variables without a lock.
 */
#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"
#include "Recording/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace murmelode;

namespace {

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
    struct Case {
        MediaTime a, b;
        int order;  // sign of a <=> b
    } cases[] = {
        {MediaTime(1, 2), MediaTime(24000, 48000), 0},
        {MediaTime(1, 3), MediaTime(333'333'333, 1'000'000'000), 1},  // 1/3 is not a nanosecond count
        {MediaTime(-1, 600), MediaTime(0, 1), -1},
        {MediaTime::invalid(), MediaTime(-5, 1), -1},  // invalid sorts first
        {MediaTime::invalid(), MediaTime::invalid(), 0},
        {MediaTime(INT64_MAX, 1'000'000'000), MediaTime(INT64_MAX, 999'999'999), -1},  // no overflow
    };
    for (const auto& c : cases) {
        // The ordering object can only be compared with literal zero, so it is turned into -1, 0
        // or 1 to match the table.
        const auto o = c.a <=> c.b;
        EXPECT_EQ(o < 0 ? -1 : (o > 0 ? 1 : 0), c.order) << c.a.description() << " vs " << c.b.description();
    }
}

// Nanoseconds and 1/48000 meet in the timescale 3,000,000,000, where both are whole numbers. The
// loop takes 180,000 steps of 960 frames, 20 ms each, which is exactly 3600 seconds.
TEST(MediaTime, SumsKeepAnExactTimescaleSoSamplesMeetWithoutDrift) {
    // Host times in nanoseconds, audio in 1/48000: an hour of 20 ms buffers
    // shifted by a nanosecond offset ends exactly where the next one starts.
    const MediaTime shift = MediaTime::fromNanoseconds(2'123'456'789);
    MediaTime pts = MediaTime::fromNanoseconds(3'600'000'000'001) + MediaTime(7, 48000);
    MediaTime end = pts - shift;
    for (int i = 0; i < 180'000; ++i) {
        MediaTime next = pts + MediaTime(960, 48000);
        EXPECT_EQ((next - shift), end + MediaTime(960, 48000)) << i;
        // One mismatch would repeat in the steps after it, so the loop ends at the first instead
        // of printing thousands.
        if (::testing::Test::HasFailure()) break;
        end = end + MediaTime(960, 48000);
        pts = next;
    }
    EXPECT_EQ(end - (MediaTime::fromNanoseconds(3'600'000'000'001) + MediaTime(7, 48000) - shift), MediaTime(3600, 1));
}

TEST(MediaTime, OperationsOnInvalidTimesStayInvalid) {
    EXPECT_FALSE((MediaTime::invalid() + MediaTime(1, 1)).isValid());
    EXPECT_FALSE((MediaTime(1, 1) - MediaTime::invalid()).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(NAN, 600).isValid());
    // A zero timescale has no meaning as a divisor and therefore makes the time invalid.
    EXPECT_FALSE(MediaTime(1, 0).isValid());
    EXPECT_EQ(MediaTime::invalid().valueAt(48000), 0);
}

TEST(MediaTime, ConversionsRoundToNearest) {
    EXPECT_EQ(MediaTime(1, 3).valueAt(1000), 333);
    EXPECT_EQ(MediaTime(2, 3).valueAt(1000), 667);
    // -666.67 goes to -667, away from zero; adding a half and truncating would give -666.
    EXPECT_EQ(MediaTime(-2, 3).valueAt(1000), -667);
    EXPECT_EQ(MediaTime::fromSeconds(0.5, 48000), MediaTime(24000, 48000));
    // The extra nanosecond is lost in the conversion: near a billion, neighbouring doubles lie
    // about 0.0000001 apart. Exact work has to stay in MediaTime.
    EXPECT_DOUBLE_EQ(MediaTime::fromNanoseconds(1'000'000'000'000'000'001).seconds(), 1'000'000'000.0);
    EXPECT_EQ(MediaTime(-3, 2).abs(), MediaTime(3, 2));
}

TEST(MediaTime, TimescalesWithoutACommonOneRoundToTheFinerOne) {
    // 1/999983 and 1/999979 are primes: their common timescale is too large.
    MediaTime sum = MediaTime(1, 999983) + MediaTime(1, 999979);
    EXPECT_TRUE(sum.isValid());
    // The exact common timescale would be the product, about 10^12. Rounding to a timescale near a
    // million is off by at most half a tick, about 0.0000005 s, which is inside the tolerance.
    EXPECT_NEAR(sum.seconds(), 1.0 / 999983 + 1.0 / 999979, 1e-6);
}

// The four floats are two stereo frames, hence a duration of 2/48000. The argument of retimed is
// subtracted from both the presentation and the decode time, while the duration stays.
TEST(SampleBuffer, RetimingSharesTheDataAndZeroingSilencesEveryCopy) {
    std::vector<float> s{0.5f, -0.5f, 0.25f, 1.0f};
    auto buffer = SampleBuffer::audioFloat(48000, 2, s, MediaTime(100, 48000));
    EXPECT_EQ(buffer.frameCount(), 2);
    EXPECT_EQ(buffer.duration(), MediaTime(2, 48000));
    buffer.setDecodeTime(MediaTime(100, 48000));
    auto same = buffer.retimed(MediaTime::zero());
    EXPECT_EQ(same.bytes().data(), buffer.bytes().data());
    auto moved = buffer.retimed(MediaTime(1, 1000));
    EXPECT_EQ(moved.presentationTime(), MediaTime(100, 48000) - MediaTime(1, 1000));
    EXPECT_EQ(moved.decodeTime(), MediaTime(100, 48000) - MediaTime(1, 1000));
    EXPECT_EQ(moved.duration(), buffer.duration());
    EXPECT_EQ(moved.bytes().data(), buffer.bytes().data());
    // Silencing the retimed copy must reach the original as well, since both point at the same
    // bytes.
    moved.zeroData();
    for (auto b : buffer.bytes()) EXPECT_EQ(b, std::byte(0));
    // An invalid decode time stays invalid.
    auto noDts = SampleBuffer::audioFloat(48000, 1, s, MediaTime(1, 1)).retimed(MediaTime(1, 2));
    EXPECT_FALSE(noDts.decodeTime().isValid());
}

TEST(SerialQueue, RunsJobsInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::thread::id worker;
    {
        SerialQueue q("test.capture");
        for (int i = 0; i < 100; ++i) q.async([&order, i] { order.push_back(i); });
        // Being queued behind the 100 jobs, this returns only after they ran, so reading the
        // vector on the next line does not race with the worker.
        q.sync([&] { worker = std::this_thread::get_id(); });
        EXPECT_EQ(order.size(), 100u);
        EXPECT_NE(worker, std::this_thread::get_id());
        // sync from the queue's own thread runs at once instead of waiting for itself.
        bool inner = false;
        q.sync([&] { q.sync([&] { inner = q.isCurrentThread(); }); });
        EXPECT_TRUE(inner);
        // These jobs may still be waiting when the block ends. They hold a reference to the
        // vector, which is declared outside so that it outlives the queue.
        for (int i = 100; i < 200; ++i) q.async([&order, i] { order.push_back(i); });
    }  // the destructor runs what was queued
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncHandsBackTheJobsError) {
    SerialQueue q("test.capture");
    EXPECT_THROW(q.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    std::atomic<bool> ran{false};
    // The queue has to survive a job that threw and go on serving later ones.
    q.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
