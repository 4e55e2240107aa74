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

// The tray menu until the menu-bar window exists: the three ways to record,
// "Stop & Save" and "Quit", enabled by the controller's phase.
class InterimMenu {
public:
    struct Actions {
        std::function<void(RecordingSource)> record;
        std::function<void()> stopAndSave;
        std::function<void()> quit;
    };

    explicit InterimMenu(Actions actions);
    ~InterimMenu();
    InterimMenu(const InterimMenu&) = delete;
    InterimMenu& operator=(const InterimMenu&) = delete;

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

// A small normal window that holds the same items: where no tray is available
// it is the program's only presence, so closing it only minimises it; with a tray
// it stands in for the library window when the program is reopened.
class InterimWindow final : public QWidget {
public:
    // Set on a window whose close requests only minimise it.
    static constexpr const char* refusesCloseProperty = "murmelodeRefusesClose";

    InterimWindow(InterimMenu& menu, bool onlyPresence);

    // Shows it (again), brings it to the front and gives it the focus.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool onlyPresence_;
};

// Where the menu lives: the tray icon when the desktop has a tray, else the
// interim window, shown at launch.
class TrayPresence {
public:
    // `trayAvailable` as QSystemTrayIcon::isSystemTrayAvailable() says.
    TrayPresence(InterimMenu& menu, bool trayAvailable);
    ~TrayPresence();
    TrayPresence(const TrayPresence&) = delete;
    TrayPresence& operator=(const TrayPresence&) = delete;

    bool usesTray() const { return tray_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The interim window, created on first use.
    InterimWindow* window();

private:
    InterimMenu& menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<InterimWindow> window_;
};

}  // namespace murmelode
