#pragma once

#include "Views/Components/ViewServices.h"
#include "Views/Settings/GeneralPaneModel.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace murmelode {

class SettingsNavigation;
class Updater;

// The General pane: start-up toggles, the Zoom start picker, the save folder and
// the permissions summary. Every control writes straight into the shared models.
// Object names: "launchAtLoginToggle", "showTimerToggle", "automaticUpdatesToggle",
// "zoomStartPicker", "autoStopToggle", "saveFolderPath", "showSaveFolderButton",
// "changeSaveFolderButton", "changeSaveFolderNote", "permissionSummary",
// "openPermissionsButton".
class GeneralSettings : public QWidget {
public:
    GeneralSettings(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                    std::shared_ptr<Updater> updater, QWidget* parent = nullptr);

private:
    void chooseFolder();
    void updateChangeFolder();

    std::shared_ptr<AppController> app_;
    SettingsNavigation& navigation_;
    ViewServices services_;
    std::shared_ptr<Updater> updater_;
    settings::GeneralPaneModel model_;
    QPushButton* change_ = nullptr;
    QLabel* changeNote_ = nullptr;
};

}  // namespace murmelode
