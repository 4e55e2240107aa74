#pragma once

#include "Async/Executor.h"
#include "Control/Permissions.h"

#include <memory>

namespace murmelode::settings {

// Keeps the statuses current while the Permissions pane is on screen: a refresh
// at once when shown, then one every 1.5 s on the executor's clock, none while
// hidden. Main thread only.
class PermissionsPaneModel {
public:
    static constexpr double pollInterval = 1.5;

    PermissionsPaneModel(std::shared_ptr<Permissions> permissions, std::shared_ptr<Executor> executor);
    ~PermissionsPaneModel();
    PermissionsPaneModel(const PermissionsPaneModel&) = delete;
    PermissionsPaneModel& operator=(const PermissionsPaneModel&) = delete;

    // Starts the loop (a second call while shown starts no second loop).
    void shown();
    void hidden();
    bool isPolling() const { return polling_; }

private:
    void tick();

    std::shared_ptr<Permissions> permissions_;
    std::shared_ptr<Executor> executor_;
    TimerHandle timer_;
    bool polling_ = false;
};

}  // namespace murmelode::settings
