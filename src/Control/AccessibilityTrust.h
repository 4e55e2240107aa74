#pragma once

namespace murmelode {

// Whether this program may read other applications' user interface (needed to
// follow Zoom's mute button), and the desktop's way of asking the user for it.
// Main thread; neither call waits for the user.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    virtual bool isTrusted() = 0;
    // Offers the user to turn accessibility access on.
    virtual void promptForTrust() = 0;
};

}  // namespace murmelode
