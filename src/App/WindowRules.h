#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// Whether the program presents itself as a full application (a window of its
// own is in use) or only as its tray icon.
enum class ActivationPolicy { accessory, regular };

// What the window rules look at in one top-level window.
struct WindowInfo {
    std::uintptr_t id = 0;  // tells windows apart; nothing else
    bool visible = false;
    bool titled = false;  // has a title bar (panels, menus and popups do not)
    std::string title;
};

// The application's window rules, without any windows: only the program's own
// titled windows whose title begins with "Murmelode" count.
namespace WindowRules {

constexpr std::string_view titlePrefix = "Murmelode";

bool counts(const WindowInfo& window);

// A window became key: regular when it counts, else no change (none).
std::optional<ActivationPolicy> afterBecameKey(const std::optional<WindowInfo>& window);

// A window is closing; `windows` is the application's window list in order, read
// at a later turn of the event loop (it may still hold the closing window).
// Accessory when no other visible counting window remains, else no change.
std::optional<ActivationPolicy> afterClose(std::optional<std::uintptr_t> closing,
                                           const std::vector<WindowInfo>& windows);

}  // namespace WindowRules

}  // namespace murmelode
