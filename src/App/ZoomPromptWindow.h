#pragma once

#include "App/PromptSound.h"
#include "Control/ZoomPromptPresenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QPropertyAnimation;
class QPushButton;
class QScreen;

namespace murmelode {

// The "Zoom meeting detected" panel: frameless, above every other window, on
// every workspace and never focused, so the meeting keeps the keyboard. It sits
// 16 points from the right and 12 below the top of the primary screen's
// available area and fades in over 0.25 s.
class ZoomPromptWindow final : public QWidget {
public:
    static constexpr int panelWidth = 340;
    static constexpr int panelHeight = 92;
    static constexpr int rightMargin = 16;
    static constexpr int topMargin = 12;
    static constexpr int fadeInMilliseconds = 250;

    ZoomPromptWindow(std::function<void()> onRecord, std::function<void()> onDismiss);
    ~ZoomPromptWindow() override;

    // The panel's top-left corner within a screen's available area.
    static QPoint origin(const QRect& availableArea);

    // Places the panel, shows it without activating anything and starts the fade.
    void present();

    QPushButton* recordButton() const { return record_; }
    QPushButton* notNowButton() const { return notNow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onRecord_;
    std::function<void()> onDismiss_;
    QPushButton* record_ = nullptr;
    QPushButton* notNow_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    bool composited_ = false;
};

// Puts ZoomPromptWindow panels on screen and plays the prompt sound once per panel.
class QtZoomPromptPresenter final : public ZoomPromptPresenter {
public:
    explicit QtZoomPromptPresenter(std::shared_ptr<PromptSound> sound = makeThemePromptSound());

    std::unique_ptr<ZoomPromptPanel> present(std::function<void()> onRecord, std::function<void()> onDismiss) override;

    // The panel now on screen, for tests; none when it has been closed.
    ZoomPromptWindow* currentWindow() const { return current_.data(); }

private:
    std::shared_ptr<PromptSound> sound_;
    QPointer<ZoomPromptWindow> current_;
};

}  // namespace murmelode
