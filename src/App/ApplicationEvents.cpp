/*
 * Turns Qt's quit, activation and close events into delegate calls, and supplies the window
 * descriptions that the window rules judge. The filter swallows a Quit aimed at the application
 * object and lets other events go on to their receiver. A window's id is its address as a number,
 * so the id reported on activation matches the one reported on close.
 */
#include "App/ApplicationEvents.h"

#include "App/TrayMenu.h"
#include "Core/Log.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace murmelode {

namespace {

// The whole window type is compared: popups and tool windows, whose types merely include the
// Window bit, do not pass.
bool isTitled(const QWidget* widget) {
    Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    auto flags = widget->windowFlags();
    return !flags.testFlag(Qt::FramelessWindowHint) && !flags.testFlag(Qt::X11BypassWindowManagerHint);
}

}  // namespace

WindowInfo describeWindow(const QWidget* widget) {
    return WindowInfo{reinterpret_cast<std::uintptr_t>(widget), widget->isVisible(), isTitled(widget),
                      widget->windowTitle().toStdString()};
}

std::vector<WindowInfo> applicationWindows() {
    std::vector<WindowInfo> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) windows.push_back(describeWindow(widget));
    return windows;
}

void activateApplication() {
    QWidget* target = QApplication::activeWindow();
    // No window of this program is active, for instance while another program has the focus: take
    // the first visible one that counts.
    if (!target) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto info = describeWindow(widget);
            if (info.visible && WindowRules::counts(info)) {
                target = widget;
                break;
            }
        }
    }
    if (!target) return;
    target->raise();
    target->activateWindow();
}

ApplicationEvents::ApplicationEvents(std::shared_ptr<AppDelegate> delegate) : delegate_(std::move(delegate)) {}

bool ApplicationEvents::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Quit:
            if (watched == qApp) {
                // The desktop (session end) or Qt itself asked: say so, since nothing else will.
                Log::line("quitting: the application was asked to quit");
                delegate_->requestTermination();
                // Stops the event here, so Qt does not end the event loop itself; leaving is up to
                // the delegate.
                return true;
            }
            break;
        case QEvent::WindowActivate:
            // Qt passes window activation on to child widgets too; isWindow() keeps those out.
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
                delegate_->windowBecameKey(describeWindow(widget));
            }
            break;
        case QEvent::Close:
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->isWindow() && !widget->property(PresenceWindow::refusesCloseProperty).toBool()) {
                delegate_->windowWillClose(reinterpret_cast<std::uintptr_t>(widget));
            }
            break;
        default: break;
    }
    return false;
}

}  // namespace murmelode
