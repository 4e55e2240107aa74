#pragma once

#include "App/AppDelegate.h"
#include "App/WindowRules.h"

#include <QObject>

#include <memory>
#include <vector>

class QWidget;

namespace murmelode {

// What the window rules see of a widget window.
WindowInfo describeWindow(const QWidget* widget);
// Every top-level widget of the application, in Qt's order.
std::vector<WindowInfo> applicationWindows();
// Brings the program's own window forward, when one is showing.
void activateApplication();

// Installed on the application: every quit request reaches the delegate, Qt's
// own included (the session manager's "die" and QCoreApplication::quit() arrive
// as a Quit event, which is held back here); window activations and closes feed
// the window rules. A window whose closes only minimise it (see
// PresenceWindow::refusesCloseProperty) does not count as closing.
class ApplicationEvents final : public QObject {
public:
    explicit ApplicationEvents(std::shared_ptr<AppDelegate> delegate);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<AppDelegate> delegate_;
};

}  // namespace murmelode
