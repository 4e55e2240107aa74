/*
 * Carries out the General pane's actions on the controller's settings, library and permissions. It
 * caches nothing: each answer is computed from the controller's current values.
 */
#include "Views/Settings/GeneralPaneModel.h"

#include "Core/RecordingStore.h"

#include <stdexcept>

namespace murmelode::settings {

GeneralPaneModel::GeneralPaneModel(std::shared_ptr<AppController> app) : app_(std::move(app)) {
    if (!app_) throw std::invalid_argument("GeneralPaneModel needs the controller");
}

std::string GeneralPaneModel::displayedFolder() const {
    return displayedSaveFolder(app_->settings().saveFolderPath(), app_->settings().folders().home);
}

std::filesystem::path GeneralPaneModel::saveFolder() const {
    return expandedSaveFolder(app_->settings().saveFolderPath(), app_->settings().folders().home);
}

ChangeFolderState GeneralPaneModel::changeFolder() const {
    return changeFolderState(app_->phase(), !app_->activities().empty());
}

bool GeneralPaneModel::applyChosenFolder(const std::optional<std::filesystem::path>& chosen) {
    // All refusals come before the first write, so a false result leaves both the setting and the
    // library untouched.
    if (!chosen || chosen->empty() || !changeFolder().enabled) return false;
    app_->settings().saveFolderPath.set(chosen->string());
    app_->store().reload();
    return true;
}

bool setLaunchAtLogin(Permissions& permissions, bool wanted) {
    permissions.setLaunchAtLogin(wanted);
    return permissions.launchAtLogin();
}

// The `settings::` prefix is needed: without it the name would find this one-argument member and
// hide the free function.
bool GeneralPaneModel::setLaunchAtLogin(bool wanted) { return settings::setLaunchAtLogin(app_->permissions(), wanted); }

}  // namespace murmelode::settings
