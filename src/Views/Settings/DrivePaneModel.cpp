/*
 * Scans for Drive folders and works out the one in use, publishing both through `detected` and
 * `resolvedRoot`. shown() starts a scan and follows the stored path; applyChosenFolder and reset
 * only write that path, and the observer then resolves again. hidden() ends this, so a later
 * change waits for the next scan.
 */
#include "Views/Settings/DrivePaneModel.h"

#include "Control/DriveSync.h"

#include <stdexcept>

namespace murmelode::settings {

namespace fs = std::filesystem;

DrivePaneModel::DrivePaneModel(std::shared_ptr<AppController> app, fs::path home)
    : app_(std::move(app)), home_(std::move(home)) {
    if (!app_) throw std::invalid_argument("DrivePaneModel needs the controller");
    // An empty home falls back to the settings' own, which needs the null check above first.
    if (home_.empty()) home_ = app_->settings().folders().home;
}

void DrivePaneModel::shown() {
    rootChanged_ = app_->settings().driveRootPath.observe([this] { resolve(); });
    detect();
}

void DrivePaneModel::hidden() { rootChanged_.disconnect(); }

void DrivePaneModel::checkAgain() { detect(); }

void DrivePaneModel::detect() {
    drives_ = DriveSync::detectedDrives(home_);
    std::vector<fs::path> folders;
    for (const auto& drive : drives_) folders.push_back(drive.folder);
    // Set after drives_, so whoever reacts to `detected` reads accounts() from the same scan.
    detected.set(std::move(folders));
    resolve();
}

void DrivePaneModel::resolve() { resolvedRoot.set(DriveSync::resolvedRoot(app_->settings(), home_)); }

std::string DrivePaneModel::customFolder() const { return customFolderText(app_->settings().driveRootPath(), home_); }

void DrivePaneModel::applyChosenFolder(const std::optional<fs::path>& chosen) {
    if (!chosen || chosen->empty()) return;
    app_->settings().driveRootPath.set(chosen->string());
}

std::optional<fs::path> DrivePaneModel::pickerStart() const {
    auto roots = DriveSync::detectedRoots(home_);
    if (roots.empty()) return std::nullopt;
    return roots.front();
}

void DrivePaneModel::reset() { app_->settings().driveRootPath.set(""); }

void DrivePaneModel::copyAll() {
    if (!copyAllEnabled()) return;
    app_->syncAllToDrive();
}

}  // namespace murmelode::settings
