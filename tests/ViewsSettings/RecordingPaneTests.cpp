/*
 * Checks the recording pane's plain functions and its model without any widgets. The functions
 * build picker rows, find the row for a stored value and decide which extra rows and hints appear.
 * The model reads screens and microphones on another thread and brings the answers back through
 * the executor. HeldLists plays both device lists and can block a microphone read, which lets a
 * test make two reads finish in reverse order.
 */
#include "Views/Settings/RecordingDecisions.h"
#include "Views/Settings/RecordingPaneModel.h"

#include "Async/ManualExecutor.h"
#include "Core/Log.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace murmelode;
using namespace murmelode::settings;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Reduces rows to their labels, so pickers with different value types can be compared the same
// way.
template <typename V>
std::vector<std::string> labels(const std::vector<PickerRow<V>>& rows) {
    std::vector<std::string> result;
    for (const auto& r : rows) result.push_back(r.label);
    return result;
}

TEST(RecordingDecisions, PickerRowsAndWhichOneAStoredValueSelects) {
    // The entry with id 0 is dropped, since 0 is the stored value that selects the automatic row.
    // Three screens therefore give three rows: the automatic one and the two with usable ids.
    auto screens = screenRows({{71, "HDMI-1", 1920, 1080}, {0, "no id", 10, 10}, {9, "eDP-1", 1512, 982}});
    EXPECT_THAT(labels(screens),
                ElementsAre("Automatic – the screen the pointer is on", "HDMI-1 – 1920×1080", "eDP-1 – 1512×982"));
    auto rates = frameRateRows();
    EXPECT_THAT(labels(rates), ElementsAre("10 fps – smallest files", "15 fps – recommended", "30 fps – smooth"));
    auto microphones = microphoneRows({{"alsa_input.usb", "USB Mic"}, {"virtmic", "VirtualMic"}});
    EXPECT_THAT(labels(microphones), ElementsAre("System default", "USB Mic", "VirtualMic"));
    EXPECT_THAT(labels(microphoneRows({})), ElementsAre("System default"));

    // `row` is the expected position in the picker, or nullopt when no row carries the stored
    // value. Screen 9 is row 2, after the automatic row and HDMI-1, while a stored rate of 24
    // matches nothing and must not be rounded to a neighbour.
    struct IntCase {
        const std::vector<PickerRow<std::int64_t>>* rows;
        std::int64_t stored;
        std::optional<std::size_t> row;
    };
    const IntCase ints[] = {
        {&screens, 0, 0}, {&screens, 9, 2}, {&screens, 12345, std::nullopt},  // a screen no longer connected
        {&rates, 15, 1},  {&rates, 30, 2},  {&rates, 24, std::nullopt},      {&rates, 0, std::nullopt},
    };
    for (const auto& c : ints) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(selectedRow(*c.rows, c.stored), c.row);
    }
    EXPECT_EQ(selectedRow(microphones, std::string()), 0u);
    EXPECT_EQ(selectedRow(microphones, std::string("virtmic")), 2u);
    // A microphone that is gone selects no row rather than falling back to the system default.
    EXPECT_EQ(selectedRow(microphones, std::string("unplugged")), std::nullopt);
}

TEST(RecordingDecisions, FormatRowsMicrophoneToggleAndHint) {
    EXPECT_EQ(outputRows(CaptureFormat::audio), (OutputRows{false, false}));
    EXPECT_EQ(outputRows(CaptureFormat::video), (OutputRows{true, true}));
    EXPECT_EQ(formatTitle(CaptureFormat::video), "Audio + screen video (.mp4)");
    EXPECT_EQ(qualityTitle(AudioQuality::lossless), "Lossless – Apple Lossless (~1 GB/hour)");
    EXPECT_TRUE(followZoomMuteEnabled(true));
    EXPECT_FALSE(followZoomMuteEnabled(false));
    using S = Permissions::Status;
    struct Case {
        bool follow;
        S accessibility;
        bool shown;
    };
    // The hint needs both conditions: following is on and accessibility is not granted. Not asked
    // counts the same as denied.
    for (const auto& c : {Case{true, S::denied, true}, Case{true, S::notAsked, true}, Case{true, S::granted, false},
                          Case{false, S::denied, false}, Case{false, S::granted, false}}) {
        EXPECT_EQ(accessibilityHintShown(c.follow, c.accessibility), c.shown);
    }
}

// Answers what the test set; a read can be held until released. Records the thread.
class HeldLists final : public ScreenList, public MicrophoneList {
public:
    std::vector<ScreenListEntry> screenAnswer;
    std::vector<MicrophoneListEntry> microphoneAnswer;
    // Makes both reads throw. Atomic, like the fields below, because the test's thread and the
    // reading threads use it at the same time.
    std::atomic<bool> fail{false};
    std::atomic<std::thread::id> lastThread{};
    // Counts only reads that get as far as answering; one still held or one that throws is not
    // included.
    std::atomic<int> microphoneAnswers{0};
    std::atomic<bool> heldEntered{false};

    std::vector<ScreenListEntry> screens() override {
        lastThread = std::this_thread::get_id();
        if (fail) throw std::runtime_error("no display");
        std::lock_guard lock(mutex_);
        return screenAnswer;
    }
    std::vector<MicrophoneListEntry> microphones() override {
        lastThread = std::this_thread::get_id();
        // A unique_lock, because the wait below has to let go of the mutex. If it stayed locked, a
        // second read, setMicrophones and release would all block behind the held read.
        std::unique_lock lock(mutex_);
        auto answer = microphoneAnswer;
        if (holdNext_) {
            // Cleared before the wait, so only this read is held and the next one passes straight
            // through.
            holdNext_ = false;
            answer = heldAnswer_;
            heldEntered = true;
            // Checks the flag as well as the signal, so a release() that comes before the wait is
            // not lost.
            cv_.wait(lock, [&] { return released_; });
        }
        if (fail) throw std::runtime_error("sound server gone");
        ++microphoneAnswers;
        return answer;
    }
    // The next read answers `answer`, once released.
    void holdNextMicrophones(std::vector<MicrophoneListEntry> answer) {
        std::lock_guard lock(mutex_);
        heldAnswer_ = std::move(answer);
        holdNext_ = true;
        // Re-arms the hold, so an earlier release() does not let the next held read through.
        released_ = false;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    void setMicrophones(std::vector<MicrophoneListEntry> m) {
        std::lock_guard lock(mutex_);
        microphoneAnswer = std::move(m);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holdNext_ = false;
    bool released_ = false;
    std::vector<MicrophoneListEntry> heldAnswer_;
};

TEST(RecordingPaneModel, ReadsBothListsOffTheMainThreadEachTimeItIsShown) {
    auto exec = std::make_shared<ManualExecutor>();
    auto lists = std::make_shared<HeldLists>();
    lists->screenAnswer = {{5, "screen", 1280, 800}};
    lists->setMicrophones({{"virtmic", "VirtualMic"}});
    auto model = RecordingPaneModel::create(lists, lists, exec);
    // Creating the model reads nothing; the lists stay empty until the pane is shown.
    EXPECT_THAT(model->screens(), IsEmpty());

    model->shown();
    ASSERT_TRUE(exec->runUntilIdle());
    EXPECT_EQ(model->screens(), (std::vector<ScreenListEntry>{{5, "screen", 1280, 800}}));
    EXPECT_EQ(model->microphones(), (std::vector<MicrophoneListEntry>{{"virtmic", "VirtualMic"}}));
    // Holds the thread of whichever read came last, which must not be the one running the test.
    EXPECT_NE(lists->lastThread.load(), std::this_thread::get_id());

    // A list that cannot be read is empty and says why in the log.
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    // Both lists have entries by now, so finding them empty afterwards shows that a failed read
    // replaces the old answer instead of keeping it.
    lists->fail = true;
    model->shown();
    ASSERT_TRUE(exec->runUntilIdle());
    Log::setSink(nullptr);
    EXPECT_THAT(model->screens(), IsEmpty());
    EXPECT_THAT(model->microphones(), IsEmpty());
    // One line for each of the two lists that failed.
    EXPECT_EQ(lines.size(), 2u);
}

// The first read is held with the answer "old" while a second showing reads "virtmic" and
// finishes. Only then is the first released, so its answer arrives last and would overwrite the
// newer one if the model took answers in order of arrival.
TEST(RecordingPaneModel, AnOlderAnswerComingBackLateIsDropped) {
    auto exec = std::make_shared<ManualExecutor>();
    auto lists = std::make_shared<HeldLists>();
    auto model = RecordingPaneModel::create(lists, lists, exec);
    lists->holdNextMicrophones({{"old", "Unplugged since"}});
    model->shown();
    // Shown again once the first read waits on the sound server.
    exec->post([&] {
        while (!lists->heldEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Possible while the first read is still waiting, as the wait has given up the mutex. The
        // second read then finds the new list.
        lists->setMicrophones({{"virtmic", "VirtualMic"}});
        model->shown();
    });
    // The first answer comes back only after the second one is in.
    std::thread releaser([&] {
        while (lists->microphoneAnswers < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The count goes up just before the read returns, so this pause gives the newer answer
        // time to reach the model ahead of the old one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lists->release();
    });
    ASSERT_TRUE(exec->runUntilIdle());
    // The thread uses `lists` by reference, so it has to end before the test's locals do.
    releaser.join();
    EXPECT_EQ(model->microphones(), (std::vector<MicrophoneListEntry>{{"virtmic", "VirtualMic"}}));
}

}  // namespace
