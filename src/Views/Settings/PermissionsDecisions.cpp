/*
 * Holds the rules of the Permissions pane: the table of rows and the mapping from a permission's
 * status to its control, title and tint. Control and tint both go through shownStatus(), so a row
 * cannot show a button for one status and a colour for another.
 */
#include "Views/Settings/PermissionsDecisions.h"

#include "Views/Settings/GeneralDecisions.h"

namespace murmelode::settings {

using Status = Permissions::Status;

const std::array<PermissionRowInfo, 5>& permissionRows() {
    static const std::array<PermissionRowInfo, 5> rows{{
        {PermissionKind::microphone, true, "mic.fill", "Microphone", "Records your voice and in-person meetings."},
        {PermissionKind::screenRecording, true, "rectangle.dashed.badge.record", "Screen & System Audio Recording",
         "Hears Zoom and other apps. The screen is only filmed if you choose video."},
        {PermissionKind::accessibility, false, "accessibility", "Accessibility",
         "Follows Zoom's mute button, so your voice is left out while you're muted."},
        {PermissionKind::speechRecognition, false, "waveform.badge.mic", "Speech Recognition",
         "Transcribes on this Mac with Apple On-Device."},
        {PermissionKind::notifications, false, "bell.badge.fill", "Notifications",
         "Tells you when a recording is saved or a transcript is ready."},
    }};
    return rows;
}

Status status(const Permissions& p, PermissionKind kind) {
    switch (kind) {
        case PermissionKind::microphone: return p.microphone();
        case PermissionKind::screenRecording: return p.screenRecording();
        case PermissionKind::accessibility: return p.accessibility();
        case PermissionKind::speechRecognition: return p.speechRecognition();
        case PermissionKind::notifications: return p.notifications();
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind lacks a case.
    return Status::denied;
}

// Screen recording with notAsked becomes denied, so its row offers "Open Settings…"; the
// microphone with notAsked stays as it is and offers "Allow…". The other statuses pass through
// unchanged.
Status shownStatus(PermissionKind kind, Status s) {
    const bool twoStates = kind == PermissionKind::screenRecording || kind == PermissionKind::accessibility;
    if (twoStates && s == Status::notAsked) return Status::denied;
    return s;
}

// Takes the raw status and maps it itself, so callers need not call shownStatus() first. Doing so
// anyway changes nothing.
TrailingControl trailingControl(PermissionKind kind, Status s) {
    switch (shownStatus(kind, s)) {
        case Status::granted: return TrailingControl::allowed;
        case Status::denied: return TrailingControl::openSettings;
        case Status::notAsked: return TrailingControl::allow;
    }
    return TrailingControl::openSettings;
}

std::string_view trailingTitle(TrailingControl control) {
    switch (control) {
        case TrailingControl::allowed: return "Allowed";
        case TrailingControl::openSettings: return "Open Settings…";
        case TrailingControl::allow: return "Allow…";
    }
    return "";
}

Tint tileTint(PermissionKind kind, Status s) {
    return shownStatus(kind, s) == Status::granted ? Tint::green : Tint::orange;
}

// Serves both button titles: "Allow…" and "Open Settings…" lead to the same request. A value
// outside the enum does nothing.
void request(Permissions& p, PermissionKind kind) {
    switch (kind) {
        case PermissionKind::microphone: p.requestMicrophone(); return;
        case PermissionKind::screenRecording: p.requestScreenRecording(); return;
        case PermissionKind::accessibility: p.requestAccessibility(); return;
        case PermissionKind::speechRecognition: p.requestSpeechRecognition(); return;
        case PermissionKind::notifications: p.requestNotifications(); return;
    }
}

// The optional permissions have no say here: with microphone and screen recording granted the
// header is green even if notifications are denied. Raw statuses are enough, since only granted
// counts and shownStatus() never changes that.
PermissionsHeader permissionsHeader(Status microphone, Status screenRecording) {
    if (requiredPermissionsAllowed(microphone, screenRecording))
        return {"checkmark.shield.fill", Tint::green, "You're all set",
                "Murmelode has everything it needs to record and transcribe."};
    return {"lock.trianglebadge.exclamationmark.fill", Tint::orange, "Murmelode needs a few permissions",
            "Click Allow next to each one. macOS asks once, or opens System Settings where you switch Murmelode on."};
}

}  // namespace murmelode::settings
