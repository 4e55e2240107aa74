#include "Views/Settings/SettingsPanes.h"

#include <QWidget>

namespace murmelode {

const std::vector<SettingsTab>& settingsTabs() {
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
    // Each finished pane is made here, e.g.
    //   if (identifier == "general") pane = new GeneralSettings(context.app, ...);
    (void)context;
    if (!pane) pane = new QWidget;
    pane->setObjectName(QString::fromStdString(identifier) + QStringLiteral("Pane"));
    return pane;
}

}  // namespace murmelode
