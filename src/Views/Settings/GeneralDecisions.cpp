/*
 * Turns settings, the recording phase and permission statuses into the texts and states the
 * General pane shows. The functions keep no state and get the home folder passed in, so equal
 * input gives equal output.
 */
#include "Views/Settings/GeneralDecisions.h"

namespace murmelode::settings {

namespace fs = std::filesystem;

std::string_view zoomStartTitle(ZoomStartMode mode) {
    switch (mode) {
        case ZoomStartMode::manual: return "Manual – I start recordings myself";
        case ZoomStartMode::ask: return "Ask me when a Zoom meeting starts";
        case ZoomStartMode::automatic: return "Record automatically";
    }
    return "";
}

fs::path expandedSaveFolder(std::string_view saveFolderPath, const fs::path& home) {
    std::string text(saveFolderPath);
    if (text == "~") return home;
    // With home "/Users/a", "~/Music" becomes "/Users/a/Music". A form such as "~bob/Music"
    // matches neither test and is returned unchanged.
    if (text.starts_with("~/")) return home / text.substr(2);
    return text;
}

std::string displayedSaveFolder(std::string_view saveFolderPath, const fs::path& home) {
    // Normalising is purely textual and does not touch the disk: "~/Music/../Audio/" becomes
    // "/Users/a/Audio/", loses its final slash below and ends as "~/Audio". The root "/" keeps its
    // slash.
    fs::path folder = expandedSaveFolder(saveFolderPath, home).lexically_normal();
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return abbreviatingWithTilde(text, home);
}

ChangeFolderState changeFolderState(AppController::Phase phase, bool anyActivity) {
    // The phase is tested first, so the recording note wins when activities are running too.
    if (phase != AppController::Phase::idle)
        return {false, "The folder can be changed once the recording has stopped and is saved."};
    if (anyActivity)
        return {false, "The folder can be changed once Murmelode has finished saving, transcribing and copying."};
    return {true, ""};
}

bool requiredPermissionsAllowed(Permissions::Status microphone, Permissions::Status screenRecording) {
    return microphone == Permissions::Status::granted && screenRecording == Permissions::Status::granted;
}

SymbolText permissionSummary(Permissions::Status microphone, Permissions::Status screenRecording) {
    if (requiredPermissionsAllowed(microphone, screenRecording))
        return {"checkmark.circle.fill", Tint::green, "All required permissions are allowed"};
    return {"exclamationmark.circle.fill", Tint::orange, "Some permissions are still needed"};
}

}  // namespace murmelode::settings
