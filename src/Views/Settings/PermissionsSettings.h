#pragma once

#include "Views/Settings/PermissionsDecisions.h"
#include "Views/Settings/PermissionsPaneModel.h"

#include <QWidget>

#include <memory>

namespace murmelode {

// The Permissions pane: the header, the required and optional permission rows and
// the relaunch footer. While shown it refreshes the statuses at once and every
// 1.5 s. Object names: "permissionsHeader" (its title "permissionsHeaderTitle"),
// per row "<kind>Row" with its tile "<kind>Tile", its "<kind>Allowed" label and its
// "<kind>Button" (kind: microphone, screenRecording, accessibility,
// speechRecognition, notifications), "relaunchButton", "openPrivacyButton".
class PermissionsSettings : public QWidget {
public:
    PermissionsSettings(std::shared_ptr<Permissions> permissions, std::shared_ptr<Executor> executor = nullptr,
                        QWidget* parent = nullptr);

    bool isPolling() const { return model_.isPolling(); }
    static const char* kindName(settings::PermissionKind kind);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::shared_ptr<Permissions> permissions_;
    settings::PermissionsPaneModel model_;
};

}  // namespace murmelode
