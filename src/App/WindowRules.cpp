/*
 * Decides the activation policy from plain window descriptions, keeping no state; an empty result
 * tells the caller to leave the policy as it is.
 */
#include "App/WindowRules.h"

namespace murmelode::WindowRules {

bool counts(const WindowInfo& window) { return window.titled && window.title.starts_with(titlePrefix); }

std::optional<ActivationPolicy> afterBecameKey(const std::optional<WindowInfo>& window) {
    // Visibility is not looked at: a window that becomes key is being shown.
    if (window && counts(*window)) return ActivationPolicy::regular;
    return std::nullopt;
}

std::optional<ActivationPolicy> afterClose(std::optional<std::uintptr_t> closing,
                                           const std::vector<WindowInfo>& windows) {
    for (const auto& window : windows) {
        // The list may still hold the closing window, which must not keep the program regular.
        // With closing empty, no window is skipped.
        if (closing && window.id == *closing) continue;
        if (!window.visible || !window.titled) continue;
        if (window.title.starts_with(titlePrefix)) return std::nullopt;
    }
    return ActivationPolicy::accessory;
}

}  // namespace murmelode::WindowRules
