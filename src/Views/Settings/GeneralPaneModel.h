#pragma once

#include "Control/AppController.h"
#include "Views/Settings/GeneralDecisions.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace murmelode::settings {

// Asks for the login item and answers the state the toggle must show: the real
// one, which is the old one when the desktop refused.
bool setLaunchAtLogin(Permissions& permissions, bool wanted);

// The General pane's actions that do more than set one setting. Main thread only.
class GeneralPaneModel {
public:
    explicit GeneralPaneModel(std::shared_ptr<AppController> app);

    std::string displayedFolder() const;
    std::filesystem::path saveFolder() const;
    ChangeFolderState changeFolder() const;

    // The folder picker's answer (none: cancelled). Stores the path and reloads
    // the library, also for the same folder; refused (false) while the change is
    // off, so a running recording is never cut off from its library.
    bool applyChosenFolder(const std::optional<std::filesystem::path>& chosen);

    // Asks for the login item and answers the state the toggle must show: the real
    // one, which is the old one when the desktop refused.
    bool setLaunchAtLogin(bool wanted);

private:
    std::shared_ptr<AppController> app_;
};

}  // namespace murmelode::settings
