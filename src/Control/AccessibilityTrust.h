#pragma once

#include <memory>

namespace murmelode {

class Notifier;
class Permissions;

// Whether this program may read other applications' user interface (needed to
// follow Zoom's mute button), and the way of asking the user for it.
// Main thread; neither call waits for the user.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    virtual bool isTrusted() = 0;
    // Tells the user how to turn accessibility access on.
    virtual void promptForTrust() = 0;
};

// Trusted while the permissions last read accessibility as granted. The prompt is a
// notification: the desktop's accessibility switch is a setting of the whole
// session, so it is only ever turned on by the user.
std::shared_ptr<AccessibilityTrust> makePermissionsAccessibilityTrust(std::shared_ptr<Permissions> permissions,
                                                                      std::shared_ptr<Notifier> notifier);

}  // namespace murmelode
