#pragma once

#include "Views/Components/ViewServices.h"

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace murmelode {

class AppController;
class SettingsNavigation;

// One tab of the settings window.
struct SettingsTab {
    std::string identifier;  // "general", … as SettingsNavigation.tab holds it
    std::string label;       // "General"
    std::string symbol;      // "gearshape"
};

// The six tabs, in order.
const std::vector<SettingsTab>& settingsTabs();

// What a pane is built with.
struct SettingsPaneContext {
    std::shared_ptr<AppController> app;
    SettingsNavigation* navigation;
    ViewServices services;
};

// The pane widget of one tab, made each time the window's content is made. To
// add a pane, construct it in the switch of SettingsPanes.cpp; tabs without a
// pane yet get an empty one. The window puts every pane into a scroll area, so
// a pane may be as tall as it needs. The result is named "<identifier>Pane".
QWidget* makeSettingsPane(const std::string& identifier, const SettingsPaneContext& context);

}  // namespace murmelode
