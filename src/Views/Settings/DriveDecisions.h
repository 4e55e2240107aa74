#pragma once

#include "Control/DriveSync.h"
#include "Views/Settings/SettingsDecisions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::settings {

inline constexpr std::string_view driveNotFoundTitle = "Google Drive for Desktop isn't installed or signed in";
inline constexpr std::string_view driveNotFoundText =
    "Install Google's free Drive app, sign in with your Google account, then come back here. Murmelode copies files "
    "into your Drive folder and Google uploads them.";
inline constexpr std::string_view driveDownloadTitle = "Download Google Drive for Desktop ↗";
inline constexpr std::string_view copyAllTitle = "Copy all existing recordings to Drive now";

// The status block: found with the folder's path ("~" for the home), or not found.
struct DriveStatus {
    bool found = false;
    std::string path;  // abbreviated; empty when not found
    bool operator==(const DriveStatus&) const = default;
};
DriveStatus driveStatus(const std::optional<std::filesystem::path>& resolvedRoot, const std::filesystem::path& home);

// "Account" shows only for two or more detected folders.
bool accountPickerShown(const std::vector<std::filesystem::path>& detected);
// "First account found" (""), then each folder by its account name (the folder that
// holds it, or a mount's own name), valued by its full path.
std::vector<PickerRow<std::string>> accountRows(const std::vector<DriveSync::DetectedRoot>& detected);

// "Using the detected Drive folder", or "Custom: " and the path with "~".
std::string customFolderText(std::string_view driveRootPath, const std::filesystem::path& home);
bool resetShown(std::string_view driveRootPath);
bool copyAllEnabled(const std::optional<std::filesystem::path>& resolvedRoot);

}  // namespace murmelode::settings
