#pragma once

#include "Control/AppController.h"
#include "Core/Recording.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murmelode {

// The tray icon's right-click menu, for tray hosts that never send an
// activation: the three ways to record, "Stop & Save" and "Quit", enabled by
// the controller's phase.
class TrayMenu {
public:
    struct Actions {
        std::function<void(RecordingSource)> record;
        std::function<void()> stopAndSave;
        std::function<void()> quit;
    };

    explicit TrayMenu(Actions actions);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // The record items only while idle; "Stop & Save" only while recording.
    void setPhase(AppController::Phase phase);

    QMenu* menu() const { return menu_.get(); }
    QAction* recordAction(RecordingSource source) const;
    QAction* stopAction() const { return stop_; }
    QAction* quitAction() const { return quit_; }

    // A menu text that shows `label` as given: "&" is doubled, since a single one
    // marks a mnemonic and vanishes.
    static QString menuText(std::string_view label);

private:
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    QAction* zoom_ = nullptr;
    QAction* systemAudio_ = nullptr;
    QAction* inPerson_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* quit_ = nullptr;
};

// A small normal window titled "Murmelode" around `content` (the menu-bar
// window's content): where no tray is available it is the program's only
// presence, so closing it only minimises it.
class PresenceWindow final : public QWidget {
public:
    // Set on a window whose close requests only minimise it.
    static constexpr const char* refusesCloseProperty = "murmelodeRefusesClose";

    PresenceWindow(QWidget* content, bool onlyPresence);

    // Shows it (again), brings it to the front and gives it the focus.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool onlyPresence_;
};

// Where the program lives: the tray icon (its activation calls `activated`,
// its right-click menu is `menu`) when the desktop has a tray, else the window
// around `makeContent()`, shown at launch.
class TrayPresence {
public:
    // `trayAvailable` as QSystemTrayIcon::isSystemTrayAvailable() says.
    TrayPresence(TrayMenu& menu, bool trayAvailable, std::function<QWidget*()> makeContent);

    // The tray icon was clicked (also while the menu-bar window is open).
    std::function<void()> activated;
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    bool usesTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The window, created on first use.
    PresenceWindow* window();

private:
    std::function<QWidget*()> makeContent_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<PresenceWindow> window_;
};

}  // namespace murmelode
