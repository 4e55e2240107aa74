#pragma once

#include "Async/Executor.h"
#include "Control/ZoomPromptPresenter.h"

#include <functional>
#include <memory>

namespace murmelode {

// The offer to record a Zoom meeting that has just been detected. At most one
// panel is shown at a time; a panel left unanswered goes away by itself after
// 90 seconds, and a newer panel is never taken away by an older one's timer.
// Main thread only.
class ZoomPrompt : public std::enable_shared_from_this<ZoomPrompt> {
    struct Token {};

public:
    static constexpr double autoDismissDelay = 90.0;

    static std::shared_ptr<ZoomPrompt> create(std::shared_ptr<ZoomPromptPresenter> presenter,
                                              std::shared_ptr<Executor> executor = mainExecutor());
    ZoomPrompt(Token, std::shared_ptr<ZoomPromptPresenter> presenter, std::shared_ptr<Executor> executor);
    ~ZoomPrompt();
    ZoomPrompt(const ZoomPrompt&) = delete;
    ZoomPrompt& operator=(const ZoomPrompt&) = delete;

    // Replaces any panel shown. "Record" takes the panel away, then runs onRecord;
    // "Not now" only takes it away.
    void show(std::function<void()> onRecord);
    // Takes the panel away and stops its timer; does nothing when none is shown.
    void dismiss();

    bool isShown() const { return panel_ != nullptr; }

private:
    std::shared_ptr<ZoomPromptPresenter> presenter_;
    std::shared_ptr<Executor> executor_;
    std::unique_ptr<ZoomPromptPanel> panel_;
    TimerHandle dismissTimer_;
};

}  // namespace murmelode
