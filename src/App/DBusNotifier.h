#pragma once

#include "Control/Notifier.h"

#include <QDBusConnection>

#include <memory>
#include <string>

namespace murmelode {

// Notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Each post asks the server
// what it can do and then shows a new notification (it replaces none); when
// the server reads markup in bodies, the body is escaped so that it shows as
// given. Each carries the application's icon name and its desktop entry (the
// "desktop-entry" hint), so that the server shows and groups it as this
// program's. Nothing waits for the server; a post that cannot be delivered (no
// bus, no server, a refusal) goes to the log with its title and body.
class DBusNotifier final : public Notifier {
public:
    // `desktopEntry` names both the installed desktop entry (without ".desktop")
    // and the icon installed under the same name; empty: the build's identifier.
    explicit DBusNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                          std::string applicationName = "Murmelode", std::string desktopEntry = {});

    // The desktop asks nothing before a program shows notifications.
    void setUp() override;
    void post(const std::string& title, const std::string& body) override;

    // Runs the event loop until every post so far has reached the server (or
    // failed), for at most `seconds`; true when none is left. For quitting: a
    // notification posted just before the program leaves is not lost.
    bool waitForDelivery(double seconds);
    int pendingPosts() const { return *pending_; }

    // `text` with &, < and > written as entities.
    static QString escapeMarkup(const QString& text);

    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* path = "/org/freedesktop/Notifications";

private:
    QDBusConnection connection_;
    QString applicationName_;
    QString desktopEntry_;
    std::shared_ptr<int> pending_ = std::make_shared<int>(0);
};

}  // namespace murmelode
