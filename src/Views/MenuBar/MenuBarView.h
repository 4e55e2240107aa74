#pragma once

#include "Core/Uuid.h"
#include "Views/Components/ViewServices.h"
#include "Views/MenuBar/MenuBarDecisions.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace murmelode {
class AppController;
class SettingsNavigation;
}  // namespace murmelode

namespace murmelode::MenuBar {

class Banner;
class MicrophoneSwitch;
class RecentRowButton;
class RecordOptionButton;
class RecordingCard;

// What the window asks of the program.
struct MenuBarActions {
    // Opens "library" or "settings" (selecting the recording first when given)
    // and activates the application: WindowRouter::open.
    std::function<void(const std::string&, const std::optional<Uuid>&)> open;
    // The footer's Quit: AppDelegate::quitFromMenu.
    std::function<void()> quit;
    // The error banner's buttons; by default Permissions' own.
    std::function<void(std::string_view)> openPrivacyPane;
    std::function<void()> relaunch;
};

// The content of the menu-bar window, 340 wide: header with the status line,
// then the live card or the idle panel, the error banner, the recent
// recordings, a divider and the footer. Every part follows the controller's
// observed state; its height follows the sections shown.
class MenuBarView : public QWidget {
public:
    static constexpr int fixedWidth = 340;

    MenuBarView(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                MenuBarActions actions, QWidget* parent = nullptr);
    ~MenuBarView() override;

    // Escape: closes an open discard confirmation ("Keep Recording"); true when it did.
    bool cancelConfirmation();
    // Gives the keyboard focus to the first control in the Tab order that is shown.
    void focusFirstControl();

    RecordingCard* card() const { return card_; }
    std::vector<RecentRowButton*> recentRows() const;
    QString statusText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refresh();
    void refreshRecent();
    void fitHeight();

    std::shared_ptr<AppController> app_;
    SettingsNavigation& navigation_;
    ViewServices services_;
    MenuBarActions actions_;

    QLabel* status_;
    RecordingCard* card_;
    Banner* permissionsBanner_;
    Banner* zoomBanner_;
    QWidget* recordOptions_;
    MicrophoneSwitch* microphoneSwitch_;
    Banner* errorBanner_;
    QLabel* errorText_;
    QWidget* errorButtons_;
    QWidget* recent_;
    std::vector<RecentRowButton*> rowButtons_;
    bool fitting_ = false;
};

// Makes the menu-bar window a window of the application for assistive tools:
// Qt leaves popups out of the application's children, so a screen reader could
// reach its controls only through the events of their showing. Call before the
// first window is shown (the application's accessible object is made once);
// calling again does nothing.
void installAccessiblePopups();

// Where a popup of `size` opens: under (or, near the bottom, above) the tray
// icon's rectangle when the tray gives one, else at the pointer; always whole
// inside the screen's available area.
QPoint popupPosition(QSize size, const std::optional<QRect>& anchor, QPoint pointer, const QRect& available);

// The menu-bar window as the tray opens it: a popup that a click outside or
// Escape closes, without needing the window manager's focus.
class MenuBarPopup : public QWidget {
public:
    // An activation this soon after an outside click closed it is that same click.
    static constexpr std::int64_t reopenGuardMs = 400;
    // Set on a popup that assistive tools see as a window of the application.
    static constexpr const char* accessibleWindowProperty = "murmelodeAccessibleWindow";

    MenuBarPopup(std::shared_ptr<AppController> app, SettingsNavigation& navigation, ViewServices services,
                 MenuBarActions actions);

    // The tray's activation: closes an open popup, else opens it at `anchor`
    // (or the pointer) unless it has only just closed.
    void toggle(const std::optional<QRect>& anchor);
    void openAt(const std::optional<QRect>& anchor, QPoint pointer);

    MenuBarView* view() const { return view_; }
    // Milliseconds of a steady clock; tests set their own.
    std::function<std::int64_t()> clock;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void keepOnScreen();

    MenuBarView* view_;
    std::optional<std::int64_t> closedAt_;
    std::optional<QRect> anchor_;
    QPoint pointer_;
};

}  // namespace murmelode::MenuBar
