#pragma once

#include "Views/Components/ViewServices.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace murmelode {

class AppController;
class Executor;
class MicrophoneList;
class ScreenList;
class SettingsNavigation;
class Updater;

// What the panes need beyond the controller: the updater (General, About), the
// screen and microphone lists (Recording), the executor their models run on
// (none: the controller's) and the home folder the Drive pane looks in (empty:
// the settings' own). Missing lists read as empty; without an updater its
// controls are off.
struct SettingsServices {
    std::shared_ptr<Updater> updater;
    std::shared_ptr<ScreenList> screens;
    std::shared_ptr<MicrophoneList> microphones;
    std::shared_ptr<Executor> executor;
    std::filesystem::path driveHome;
};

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
    SettingsServices settings;
};

// The pane widget of one tab, made each time the window's content is made. To
// add a pane, construct it in the switch of SettingsPanes.cpp; tabs without a
// pane yet get an empty one. The window puts every pane into a scroll area, so
// a pane may be as tall as it needs. The result is named "<identifier>Pane".
QWidget* makeSettingsPane(const std::string& identifier, const SettingsPaneContext& context);

}  // namespace murmelode
