/*
 * Runs the refresh loop as a chain of single timers: each tick refreshes the permissions and then
 * arms the next one, until hidden() or the destructor cancels it.
 */
#include "Views/Settings/PermissionsPaneModel.h"

#include <stdexcept>

namespace murmelode::settings {

PermissionsPaneModel::PermissionsPaneModel(std::shared_ptr<Permissions> permissions, std::shared_ptr<Executor> executor)
    : permissions_(std::move(permissions)), executor_(std::move(executor)) {
    if (!permissions_) throw std::invalid_argument("PermissionsPaneModel needs the permissions");
    if (!executor_) executor_ = mainExecutor();
}

PermissionsPaneModel::~PermissionsPaneModel() { timer_.cancel(); }

void PermissionsPaneModel::shown() {
    if (polling_) return;
    polling_ = true;
    tick();
}

void PermissionsPaneModel::hidden() {
    polling_ = false;
    timer_.cancel();
}

void PermissionsPaneModel::tick() {
    // A tick that still arrives after hidden() ends here, without a refresh or a new timer.
    if (!polling_) return;
    permissions_->refresh();
    // The timer is cancelled before this object goes, so `this` outlives it.
    timer_ = executor_->postAfter(pollInterval, [this] { tick(); });
}

}  // namespace murmelode::settings
