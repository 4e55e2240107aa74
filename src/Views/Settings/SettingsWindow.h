#pragma once

#include "Views/Components/ViewServices.h"
#include "Views/Settings/SettingsPanes.h"

#include <QWidget>

#include <memory>
#include <string>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace murmelode {

class AppController;
class SettingsNavigation;

// The settings window: a row of six tab buttons (symbol above label, as desktop
// settings windows show them) bound both ways to `navigation.tab` (assigning the
// tab switches the window; clicking a tab assigns it), each pane in a scroll
// area, the window fixed at 620 × 560. Every showing refreshes the permissions.
// Object names: "<identifier>Tab" (a tab's QToolButton, accessible name = its
// label), "settingsPanes" (the QStackedWidget), "<identifier>Scroll" (a pane's
// scroll area), "<identifier>Pane" (the pane).
class SettingsWindow : public QWidget {
public:
    static constexpr int width = 620;
    static constexpr int height = 560;

    SettingsWindow(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                   SettingsServices settingsServices = {}, QWidget* parent = nullptr);

    QToolButton* tabButton(const std::string& identifier) const;
    QStackedWidget* panes() const { return stack_; }
    // The identifier of the tab shown now.
    std::string currentTab() const;
    // The pane of a tab (null for an unknown identifier).
    QWidget* pane(const std::string& identifier) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<AppController> app_;
    SettingsNavigation& navigation_;
    void showTab(int index);

    QButtonGroup* buttons_;
    QStackedWidget* stack_;
};

}  // namespace murmelode
