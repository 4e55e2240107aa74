#pragma once

#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Recording/ZoomEvidence.h"

#include <functional>
#include <memory>

namespace murmelode {

// Tells whether the Zoom client runs and whether a Zoom meeting is in progress.
// Polls every 3 s on its executor; a meeting is reported after two polls with
// evidence in a row and its end after four without. Main thread only.
class ZoomMonitor : public std::enable_shared_from_this<ZoomMonitor> {
    struct Token {};

public:
    static constexpr double pollInterval = 3.0;
    static constexpr const char* zoomBundlePrefix = "us.zoom";

    // Nothing runs until start(). The executor is the main one unless given.
    static std::shared_ptr<ZoomMonitor> create(std::shared_ptr<ZoomEvidence> evidence,
                                               std::shared_ptr<Executor> executor = mainExecutor());
    ZoomMonitor(Token, std::shared_ptr<ZoomEvidence> evidence, std::shared_ptr<Executor> executor);
    ~ZoomMonitor();
    ZoomMonitor(const ZoomMonitor&) = delete;
    ZoomMonitor& operator=(const ZoomMonitor&) = delete;

    Observed<bool> isZoomRunning{false};
    Observed<bool> isMeetingActive{false};
    // Assigned by the owner before start(); called inside the poll, after the flag changed.
    std::function<void()> onMeetingStarted;
    std::function<void()> onMeetingEnded;

    // (Re)starts polling: replaces the timer and polls once at once. Keeps flags and streaks.
    void start();

    int positiveStreak() const { return positiveStreak_; }
    int negativeStreak() const { return negativeStreak_; }

private:
    void scheduleAfter(double due);
    void poll();
    bool zoomIsUsingAudioInput();
    bool zoomHasMeetingWindow();

    std::shared_ptr<ZoomEvidence> evidence_;
    std::shared_ptr<Executor> executor_;
    TimerHandle timer_;
    int positiveStreak_ = 0;
    int negativeStreak_ = 0;
};

}  // namespace murmelode
