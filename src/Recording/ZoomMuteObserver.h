#pragma once

#include "Async/Executor.h"
#include "Async/Task.h"
#include "Recording/AccessibilityTree.h"
#include "Recording/ZoomEvidence.h"

#include <memory>
#include <optional>

namespace murmelode {

// Reads whether the user is muted in the Zoom client from Zoom's accessibility tree:
// the menus first, then the meeting window. Answers true (muted), false (not muted)
// or nothing (no permission, no Zoom, nothing found).
//
// The walk calls into another process and can take long, so it never runs on the
// main thread: isMutedInZoom() returns the latest answer at once and starts the next
// walk in the background. A walk may take longer than a tick, so the latest answer
// stays while the next walk runs; it ages from when its walk finished and counts as
// no answer only once no walk has finished for maxAnswerAge seconds. An answer from
// a walk begun before the last forgetEarlierAnswers() never counts, so a stale
// "muted" never silences the start of a new recording.
class ZoomMuteObserver : public std::enable_shared_from_this<ZoomMuteObserver> {
    struct Token {};

public:
    static constexpr double maxAnswerAge = 5.0;
    static constexpr const char* zoomClientBundleIdentifier = "us.zoom.xos";

    static std::shared_ptr<ZoomMuteObserver> create(std::shared_ptr<AccessibilityTree> tree,
                                                    RunningApplicationsQuery runningApplications,
                                                    std::shared_ptr<Executor> executor = mainExecutor());
    ZoomMuteObserver(Token, std::shared_ptr<AccessibilityTree> tree, RunningApplicationsQuery runningApplications,
                     std::shared_ptr<Executor> executor);

    // Main thread; never blocks.
    std::optional<bool> isMutedInZoom();
    // Main thread: answers of walks begun before this call count as no answer.
    void forgetEarlierAnswers();
    bool isWalking() const { return walking_; }

    // One walk, synchronous: the permission check, the first application with the
    // Zoom client's identifier, its menus, then its meeting windows. Never throws.
    static std::optional<bool> readMuteState(AccessibilityTree& tree,
                                             const std::vector<RunningApplication>& applications);

private:
    static std::optional<bool> stateFromMenu(AccessibilityElement& application);
    static std::optional<bool> stateFromMeetingWindow(AccessibilityElement& application);
    static std::optional<bool> search(AccessibilityElement& element, int depth);
    static Task<void> walk(std::shared_ptr<ZoomMuteObserver> self, unsigned generation);

    struct Answer {
        std::optional<bool> value;
        double finishedAt = 0;
        unsigned generation = 0;
    };

    std::shared_ptr<AccessibilityTree> tree_;
    RunningApplicationsQuery runningApplications_;
    std::shared_ptr<Executor> executor_;
    std::optional<Answer> latest_;
    unsigned generation_ = 0;
    bool walking_ = false;
};

}  // namespace murmelode
