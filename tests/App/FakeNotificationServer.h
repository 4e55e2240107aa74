#pragma once

#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace murmelode::test {

// org.freedesktop.Notifications on a bus connection of its own, served from a
// thread of its own, recording every Notify call.
class FakeNotificationServer {
public:
    struct Notification {
        QString signature;
        QString appName;
        quint32 replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        qint32 expireTimeout = 0;
        quint32 id = 0;  // the one the server answered with
    };

    // `capabilities` is what GetCapabilities answers.
    FakeNotificationServer(const QString& busAddress, QStringList capabilities);
    ~FakeNotificationServer();

    // Whether the name was taken on the bus.
    bool isRegistered() const { return registered_; }

    // Waits up to `seconds` until `count` notifications have arrived.
    bool waitFor(std::size_t count, double seconds = 5.0);
    std::vector<Notification> notifications() const;
    int capabilityQueries() const;

    // While held, GetCapabilities calls get no answer.
    void holdAnswers(bool hold);

    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Notification> notifications;
        int capabilityQueries = 0;
        QStringList capabilities;
        bool hold = false;
        std::vector<QDBusMessage> held;
        quint32 nextId = 1;
    };

private:
    std::shared_ptr<State> state_;
    QThread* thread_ = nullptr;
    bool registered_ = false;
};

}  // namespace murmelode::test
