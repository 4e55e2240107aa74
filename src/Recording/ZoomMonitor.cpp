/*
 * Turns polled snapshots of the platform into two observed flags and two callbacks. Each poll asks
 * ZoomEvidence for the running applications and, only when one belongs to Zoom, looks for a
 * meeting, first in audio input and then in window titles. The result feeds two opposed streak
 * counters, and these decide when isMeetingActive flips. Between polls the monitor lives on a
 * chain of one-shot timers that hold it weakly.
 */
#include "Recording/ZoomMonitor.h"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <array>
#include <set>
#include <string_view>

namespace murmelode {

namespace {

// A prefix match, so "us.zoom.xos" counts as well as "us.zoom" itself. An application without an
// identifier never matches.
bool hasZoomPrefix(const std::optional<std::string>& bundleIdentifier) {
    return bundleIdentifier && bundleIdentifier->starts_with(ZoomMonitor::zoomBundlePrefix);
}

// Full Unicode case folding, so "ZOOM MEETING" equals "Zoom Meeting".
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

constexpr std::array<std::string_view, 4> meetingTitles = {"Zoom Meeting", "Zoom Webinar", "Meeting",
                                                           "Zoom Workplace Meeting"};

}  // namespace

std::shared_ptr<ZoomMonitor> ZoomMonitor::create(std::shared_ptr<ZoomEvidence> evidence,
                                                 std::shared_ptr<Executor> executor) {
    return std::make_shared<ZoomMonitor>(Token{}, std::move(evidence), std::move(executor));
}

ZoomMonitor::ZoomMonitor(Token, std::shared_ptr<ZoomEvidence> evidence, std::shared_ptr<Executor> executor)
    : evidence_(std::move(evidence)), executor_(std::move(executor)) {}

ZoomMonitor::~ZoomMonitor() { timer_.cancel(); }

void ZoomMonitor::start() {
    timer_.cancel();
    scheduleAfter(executor_->now() + pollInterval);
    poll();
}

// A repeating timer from one-shot ones. The next firing is booked before the poll
// runs, so a callback that calls start() again replaces it cleanly.
void ZoomMonitor::scheduleAfter(double due) {
    // The callback must not own the monitor, or a pending timer could keep it alive after its
    // owner let go.
    std::weak_ptr<ZoomMonitor> weak = weak_from_this();
    double delay = due - executor_->now();
    if (delay < 0) delay = 0;
    timer_ = executor_->postAfter(delay, [weak, due] {
        auto self = weak.lock();
        if (!self) return;
        // Firings missed while the thread was busy are skipped, not made up.
        double next = due + pollInterval;
        // Stepping from the due time and not from now keeps the firings on one grid. Due at 3 but
        // run at 10, the loop passes 6 and 9 and books 12.
        double now = self->executor_->now();
        while (next <= now) next += pollInterval;
        self->scheduleAfter(next);
        self->poll();
    });
}

void ZoomMonitor::poll() {
    bool running = false;
    try {
        for (const auto& app : evidence_->runningApplications()) {
            if (hasZoomPrefix(app.bundleIdentifier)) {
                running = true;
                break;
            }
        }
    } catch (...) {
        // A failed query counts as Zoom not running, so this poll also skips both meeting checks
        // and adds to the negative streak.
        running = false;
    }
    isZoomRunning.set(running);

    bool evidence = false;
    if (isZoomRunning.get()) {
        evidence = zoomIsUsingAudioInput();
        if (!evidence) evidence = zoomHasMeetingWindow();
    }

    if (evidence) {
        ++positiveStreak_;
        negativeStreak_ = 0;
        // The streak keeps growing during a meeting, so the flag check is what limits the callback
        // to one call per meeting. A single miss resets the streak: hit, miss, hit starts nothing.
        if (!isMeetingActive.get() && positiveStreak_ >= 2) {
            isMeetingActive.set(true);
            if (onMeetingStarted) onMeetingStarted();
        }
    } else {
        ++negativeStreak_;
        positiveStreak_ = 0;
        if (isMeetingActive.get() && negativeStreak_ >= 4) {
            isMeetingActive.set(false);
            if (onMeetingEnded) onMeetingEnded();
        }
    }
}

bool ZoomMonitor::zoomIsUsingAudioInput() {
    try {
        for (const auto& process : evidence_->audioInputProcesses()) {
            if (hasZoomPrefix(process.bundleIdentifier) && process.isRunningInput) return true;
        }
    } catch (...) {
    }
    return false;
}

// Windows carry only an owner pid, so Zoom's pids are collected first. The pid test matters
// because a title like "Meeting" could belong to another program.
bool ZoomMonitor::zoomHasMeetingWindow() {
    try {
        auto windows = evidence_->onScreenWindows();
        if (windows.empty()) return false;
        std::set<std::int32_t> zoomPids;
        for (const auto& app : evidence_->runningApplications()) {
            if (hasZoomPrefix(app.bundleIdentifier)) zoomPids.insert(app.pid);
        }
        for (const auto& window : windows) {
            if (!window.ownerPid || !window.name || !zoomPids.contains(*window.ownerPid)) continue;
            for (auto title : meetingTitles) {
                if (equalIgnoringCase(*window.name, title)) return true;
            }
        }
    } catch (...) {
    }
    return false;
}

}  // namespace murmelode
