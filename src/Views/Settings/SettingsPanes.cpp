/*
 * Maps a tab identifier to the widget shown under that tab, and holds the ordered tab list from
 * which the settings window makes its buttons. The list and the chain of comparisons share nothing
 * but the identifier strings, so a new tab needs an entry in the one and a branch in the other.
 * The caller walks the list and asks for one pane per entry, handing over the same context each
 * time.
 */
#include "Views/Settings/SettingsPanes.h"

#include "Control/AppController.h"
#include "Control/Permissions.h"
#include "Core/AppSettings.h"
#include "Views/Settings/AboutView.h"
#include "Views/Settings/DriveSettings.h"
#include "Views/Settings/GeneralSettings.h"
#include "Views/Settings/PermissionsSettings.h"
#include "Views/Settings/RecordingSettings.h"
#include "Views/Settings/TranscriptionSettings.h"

#include <QWidget>

namespace murmelode {

const std::vector<SettingsTab>& settingsTabs() {
    // Built on the first call and kept until the program ends, so callers may hold references into
    // it. The order matters: a tab's position here is also its button id and page index in the
    // window.
    static const std::vector<SettingsTab> tabs{
        {"general", "General", "gearshape"},
        {"permissions", "Permissions", "lock.shield"},
        {"recording", "Recording", "waveform"},
        {"transcription", "Transcription", "text.bubble"},
        {"drive", "Google Drive", "externaldrive.badge.icloud"},
        {"about", "About", "info.circle"},
    };
    return tabs;
}

QWidget* makeSettingsPane(const std::string& identifier, const SettingsPaneContext& context) {
    QWidget* pane = nullptr;
    const auto& extra = context.settings;
    // Worked out before the pane is chosen, so the controller must be set even for a pane that
    // takes no executor.
    const auto executor = extra.executor ? extra.executor : context.app->executor();
    // The Transcription branch passes a pointer to the settings that shares ownership of the
    // controller, so the settings cannot go away while that pane holds them.
    if (identifier == "general")
        pane = new GeneralSettings(context.app, *context.navigation, context.services, extra.updater);
    else if (identifier == "permissions")
        pane = new PermissionsSettings(context.app->permissions().shared_from_this(), executor);
    else if (identifier == "recording")
        pane = new RecordingSettings(context.app, extra.screens, extra.microphones, executor);
    else if (identifier == "transcription")
        pane = new TranscriptionSettings(std::shared_ptr<AppSettings>(context.app, &context.app->settings()),
                                         context.services, executor);
    else if (identifier == "drive")
        pane = new DriveSettings(context.app, context.services, extra.driveHome);
    else if (identifier == "about")
        pane = new AboutView(extra.updater);
    if (!pane) pane = new QWidget;
    // Set for the blank widget too, so a lookup by name finds a pane for every listed tab: "drive"
    // gives "drivePane".
    pane->setObjectName(QString::fromStdString(identifier) + QStringLiteral("Pane"));
    return pane;
}

}  // namespace murmelode
