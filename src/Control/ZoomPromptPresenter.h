#pragma once

#include <functional>
#include <memory>

namespace murmelode {

// One "Zoom meeting detected" panel on screen. Closing orders it out at once,
// without a fade; destroying it closes it. Either may happen inside one of the
// panel's own button actions.
class ZoomPromptPanel {
public:
    virtual ~ZoomPromptPanel() = default;
    virtual void close() = 0;
};

// Puts the panel on screen: in the top-right corner of the main screen, over
// full-screen windows and on every workspace, without taking the focus from the
// meeting; it fades in and plays the prompt sound. The two actions are run on the
// main thread by the "Record" and "Not now" buttons; the panel may be closed and
// destroyed while one runs, so run a copy of the action.
class ZoomPromptPresenter {
public:
    virtual ~ZoomPromptPresenter() = default;
    virtual std::unique_ptr<ZoomPromptPanel> present(std::function<void()> onRecord,
                                                     std::function<void()> onDismiss) = 0;
};

}  // namespace murmelode
