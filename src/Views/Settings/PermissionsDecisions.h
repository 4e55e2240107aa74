#pragma once

#include "Control/Permissions.h"
#include "Views/Settings/SettingsDecisions.h"

#include <array>
#include <string_view>

namespace murmelode::settings {

enum class PermissionKind { microphone, screenRecording, accessibility, speechRecognition, notifications };

struct PermissionRowInfo {
    PermissionKind kind;
    bool required;
    std::string_view symbol;
    std::string_view title;
    std::string_view detail;
};

// The rows in display order: the two required, then the three optional ones.
const std::array<PermissionRowInfo, 5>& permissionRows();

// The row's status as read from `permissions`.
Permissions::Status status(const Permissions& permissions, PermissionKind kind);

// Screen recording and accessibility are only granted or denied: before the
// first probe has answered they read as denied, never as not asked.
Permissions::Status shownStatus(PermissionKind kind, Permissions::Status status);

enum class TrailingControl { allowed, openSettings, allow };
TrailingControl trailingControl(PermissionKind kind, Permissions::Status status);
// "Allowed", "Open Settings…" or "Allow…".
std::string_view trailingTitle(TrailingControl control);
// Green when granted, orange otherwise.
Tint tileTint(PermissionKind kind, Permissions::Status status);

// The row's button: the permission's own request.
void request(Permissions& permissions, PermissionKind kind);

struct PermissionsHeader {
    std::string_view symbol;
    Tint tint;
    std::string_view title;
    std::string_view text;
    bool operator==(const PermissionsHeader&) const = default;
};
PermissionsHeader permissionsHeader(Permissions::Status microphone, Permissions::Status screenRecording);

inline constexpr std::string_view relaunchTitle = "Relaunch Murmelode";
inline constexpr std::string_view openPrivacyTitle = "Open Privacy & Security";
inline constexpr std::string_view permissionsFooter =
    "After switching on Screen & System Audio Recording in System Settings, macOS may only apply it once Murmelode "
    "restarts – click Relaunch Murmelode.";

}  // namespace murmelode::settings
