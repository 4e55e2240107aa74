#pragma once

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/SettingsEnums.h"
#include "Views/Settings/SettingsDecisions.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace murmelode::settings {

inline constexpr std::string_view zoomFooter =
    "Murmelode never joins your meeting. It records the sound your Mac plays and your microphone, so nobody sees a "
    "bot or recording notice. Make sure everyone agrees to being recorded where the law requires it.";

// The start picker's title of each mode, in picker order.
std::string_view zoomStartTitle(ZoomStartMode mode);

// The save folder as the row shows it: a leading "~" expanded, the path as a
// folder's, the home folder shortened back to "~".
std::string displayedSaveFolder(std::string_view saveFolderPath, const std::filesystem::path& home);
// The folder "Show" opens and the folder picker starts in.
std::filesystem::path expandedSaveFolder(std::string_view saveFolderPath, const std::filesystem::path& home);

// "Change…" moves the library elsewhere: a recording being captured or processed
// would be written into a folder the library no longer lists, so the change waits
// until nothing runs. The note says why it is off; empty while it is on.
struct ChangeFolderState {
    bool enabled = true;
    std::string note;
    bool operator==(const ChangeFolderState&) const = default;
};
ChangeFolderState changeFolderState(AppController::Phase phase, bool anyActivity);

// Microphone and screen recording granted; nothing else counts.
bool requiredPermissionsAllowed(Permissions::Status microphone, Permissions::Status screenRecording);
// The permissions row's symbol, tint and text.
SymbolText permissionSummary(Permissions::Status microphone, Permissions::Status screenRecording);

}  // namespace murmelode::settings
