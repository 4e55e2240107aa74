#pragma once

#include <functional>
#include <string>

namespace murmelode {

// The window-opening action the tray stores when it is first shown, so that
// application-level code can open a window by scene identifier ("library",
// "settings"). Empty until then; callers skip the call while it is empty.
// Main thread only.
struct WindowOpener {
    static inline std::function<void(const std::string& sceneIdentifier)> openWindow;
};

}  // namespace murmelode
