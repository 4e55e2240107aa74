/*
 * Turns the Drive scan's results and the stored folder path into the pane's texts, picker rows and
 * on/off answers; each function works from its arguments alone.
 */
#include "Views/Settings/DriveDecisions.h"

namespace murmelode::settings {

namespace fs = std::filesystem;

DriveStatus driveStatus(const std::optional<fs::path>& resolvedRoot, const fs::path& home) {
    if (!resolvedRoot) return {};
    return {true, abbreviatingWithTilde(*resolvedRoot, home)};
}

bool accountPickerShown(const std::vector<fs::path>& detected) { return detected.size() >= 2; }

std::vector<PickerRow<std::string>> accountRows(const std::vector<DriveSync::DetectedRoot>& detected) {
    // The empty value stands for no chosen folder, as it does in customFolderText and resetShown.
    // Two detected drives give three rows, with the automatic choice first.
    std::vector<PickerRow<std::string>> rows{{"First account found", ""}};
    for (const auto& drive : detected) rows.push_back({drive.account, drive.folder.string()});
    return rows;
}

std::string customFolderText(std::string_view driveRootPath, const fs::path& home) {
    if (driveRootPath.empty()) return "Using the detected Drive folder";
    return "Custom: " + abbreviatingWithTilde(fs::path(std::string(driveRootPath)), home);
}

bool resetShown(std::string_view driveRootPath) { return !driveRootPath.empty(); }

bool copyAllEnabled(const std::optional<fs::path>& resolvedRoot) { return resolvedRoot.has_value(); }

}  // namespace murmelode::settings
