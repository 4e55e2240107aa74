#pragma once

#include "Async/Observed.h"
#include "Async/Signal.h"
#include "Control/AppController.h"
#include "Views/Settings/DriveDecisions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace murmelode::settings {

// The Google Drive pane's scans of the disk: the detected Drive folders, read
// when the pane is shown and on "Check again", and the resolved folder,
// recomputed then and on each change of the Drive settings (not on every paint).
// Scans run synchronously; they look at a few folders, the mount table and the
// rclone configuration, never inside a mount. Main thread only.
class DrivePaneModel {
public:
    // `home`: where Drive folders are looked for; empty: the settings' home.
    explicit DrivePaneModel(std::shared_ptr<AppController> app, std::filesystem::path home = {});
    DrivePaneModel(const DrivePaneModel&) = delete;
    DrivePaneModel& operator=(const DrivePaneModel&) = delete;

    Observed<std::vector<std::filesystem::path>> detected;
    Observed<std::optional<std::filesystem::path>> resolvedRoot;

    void shown();
    void hidden();
    void checkAgain();

    DriveStatus status() const { return driveStatus(resolvedRoot(), home_); }
    std::vector<PickerRow<std::string>> accounts() const { return accountRows(drives_); }
    std::string customFolder() const;
    bool copyAllEnabled() const { return settings::copyAllEnabled(resolvedRoot()); }

    // The folder picker's answer (none: cancelled) becomes the Drive folder.
    void applyChosenFolder(const std::optional<std::filesystem::path>& chosen);
    // Where the folder picker starts: the first detected folder, if any.
    std::optional<std::filesystem::path> pickerStart() const;
    void reset();
    // Starts one copy of every ready recording; ignored while one runs.
    void copyAll();

    const std::filesystem::path& home() const { return home_; }

private:
    void detect();
    void resolve();

    std::shared_ptr<AppController> app_;
    std::filesystem::path home_;
    // The scan behind `detected`, with the accounts' names.
    std::vector<DriveSync::DetectedRoot> drives_;
    Connection rootChanged_;
};

}  // namespace murmelode::settings
