#pragma once

#include "Views/Components/ViewServices.h"
#include "Views/Settings/DrivePaneModel.h"
#include "Views/Settings/SettingsForm.h"

#include <QWidget>

#include <filesystem>
#include <memory>

namespace murmelode {

// The Google Drive pane: the sync toggle with the found / not-found status, the
// account picker (two or more Drive folders), the folder in My Drive, the custom
// folder, the upload toggles and "Copy all existing recordings to Drive now".
// The Drive folders are looked for when shown and on "Check again".
// Object names: "driveSyncToggle", "driveFound" (path "driveFoundPath"),
// "driveNotFound", "driveDownloadLink", "driveCheckAgainButton",
// "driveAccountRow", "driveAccountPicker", "driveSubfolderField",
// "driveCustomFolder", "driveResetButton", "driveChooseFolderButton",
// "driveIncludeMediaToggle", "driveIncludeTranscriptToggle", "driveCopyAllButton".
class DriveSettings : public QWidget {
public:
    // `home`: where Drive folders are looked for; empty: the settings' home.
    DriveSettings(std::shared_ptr<AppController> app, ViewServices services, std::filesystem::path home = {},
                  QWidget* parent = nullptr);

    settings::DrivePaneModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseFolder();

    std::shared_ptr<AppController> app_;
    ViewServices services_;
    settings::DrivePaneModel model_;
    std::shared_ptr<settings::PickerBinding<std::string>> accounts_;
};

}  // namespace murmelode
