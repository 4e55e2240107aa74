/*
 * Answers whether accessibility access is granted from the status that Permissions holds, and asks
 * for it by posting a notification that tells the user what to turn on.
 */
#include "Control/AccessibilityTrust.h"

#include "Control/Notifier.h"
#include "Control/Permissions.h"

#include <utility>

namespace murmelode {

namespace {

class PermissionsAccessibilityTrust final : public AccessibilityTrust {
public:
    PermissionsAccessibilityTrust(std::shared_ptr<Permissions> permissions, std::shared_ptr<Notifier> notifier)
        : permissions_(std::move(permissions)), notifier_(std::move(notifier)) {}

    // Any status other than granted counts as not trusted. The permissions pointer is used
    // unchecked, so it must not be null.
    bool isTrusted() override { return permissions_->accessibility.get() == Permissions::Status::granted; }

    void promptForTrust() override {
        // The notifier may be null, and the prompt then does nothing.
        if (!notifier_) return;
        notifier_->post("Allow accessibility access",
                        "To follow your Zoom mute button, Murmelode needs accessibility access. Turn on "
                        "assistive technologies in your desktop's accessibility settings.");
    }

private:
    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<Notifier> notifier_;
};

}  // namespace

std::shared_ptr<AccessibilityTrust> makePermissionsAccessibilityTrust(std::shared_ptr<Permissions> permissions,
                                                                      std::shared_ptr<Notifier> notifier) {
    return std::make_shared<PermissionsAccessibilityTrust>(std::move(permissions), std::move(notifier));
}

}  // namespace murmelode
