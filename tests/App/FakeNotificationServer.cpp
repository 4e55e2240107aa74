/*
 * Serves the desktop notification interface on a test bus and records what clients send. A worker
 * thread owns the connection and handles calls in its event loop, while the test thread reads the
 * results through State, which both sides use under one mutex. Capability answers can be held back
 * and released later, which lets a test keep a client waiting. The constructor returns only after
 * registration has succeeded or failed.
 */
#include "FakeNotificationServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>

#include <chrono>

namespace murmelode::test {

namespace {

// A fixed name, so that holdAnswers can look up the worker's connection from the test's thread.
// Two servers in one process at the same time would share one connection.
constexpr const char* connectionName = "fake-notification-server";

class NotificationsObject final : public QDBusVirtualObject {
public:
    explicit NotificationsObject(std::shared_ptr<FakeNotificationServer::State> state) : state_(std::move(state)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" "
            "direction=\"in\"/>"
            "<arg type=\"u\" direction=\"out\"/></method>"
            "</interface>");
    }

    // Runs on the worker thread. Calls to other interfaces or members return false, and Qt then
    // answers them with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications")) return false;
        if (message.member() == QLatin1String("GetCapabilities")) {
            std::lock_guard lock(state_->mutex);
            // Counted on arrival, so queries whose answer is being held are included.
            ++state_->capabilityQueries;
            if (state_->hold) {
                // Tells Qt that the answer comes later, so none is sent when this function
                // returns. The stored copy is what createReply needs in holdAnswers.
                message.setDelayedReply(true);
                state_->held.push_back(message);
            } else {
                connection.send(message.createReply(QVariant(state_->capabilities)));
            }
            state_->changed.notify_all();
            return true;
        }
        if (message.member() == QLatin1String("Notify")) {
            FakeNotificationServer::Notification n;
            n.signature = message.signature();
            auto args = message.arguments();
            // A call with another number of arguments is still recorded, with its signature and
            // otherwise default fields, so a test sees the mismatch and does not just time out.
            if (args.size() == 8) {
                n.appName = args[0].toString();
                n.replacesId = args[1].toUInt();
                n.appIcon = args[2].toString();
                n.summary = args[3].toString();
                n.body = args[4].toString();
                n.actions = args[5].toStringList();
                // Qt delivers the a{sv} map as an undecoded QDBusArgument, so a plain toMap()
                // would not give the hints.
                n.hints = qdbus_cast<QVariantMap>(args[6]);
                n.expireTimeout = args[7].toInt();
            }
            std::lock_guard lock(state_->mutex);
            n.id = state_->nextId++;
            // Sent while the lock is held. A client that gets this reply and at once calls
            // notifications() waits for the lock and finds the entry stored.
            connection.send(message.createReply(QVariant::fromValue(n.id)));
            state_->notifications.push_back(n);
            state_->changed.notify_all();
            return true;
        }
        return false;
    }

private:
    std::shared_ptr<FakeNotificationServer::State> state_;
};

}  // namespace

FakeNotificationServer::FakeNotificationServer(const QString& busAddress, QStringList capabilities)
    : state_(std::make_shared<State>()) {
    state_->capabilities = std::move(capabilities);
    // Shared with the worker by reference, so the constructor stays in acquire() until the worker
    // has stored the result and released it.
    QSemaphore ready;
    bool registered = false;
    auto state = state_;
    thread_ = QThread::create([busAddress, state, &ready, &registered] {
        {
            auto connection = QDBusConnection::connectToBus(busAddress, QString::fromLatin1(connectionName));
            NotificationsObject object(state);
            // The object is registered before the service name is claimed, so a client that finds
            // the name also finds the object.
            registered = connection.isConnected() &&
                         connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &object) &&
                         connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
            ready.release();
            QEventLoop loop;
            loop.exec();
            // Done while object still exists; it is destroyed at the end of this block, and the
            // connection is closed after that.
            connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
    });
    thread_->start();
    ready.acquire();
    registered_ = registered;
}

FakeNotificationServer::~FakeNotificationServer() {
    // Comes first, because the held answers go out over the worker's connection, which is closed
    // once the thread ends.
    holdAnswers(false);
    // Ends every event loop running in the thread, the plain QEventLoop too.
    thread_->quit();
    thread_->wait();
    delete thread_;
}

// Blocks without handling Qt events. A client on the same thread gets no replies meanwhile, so
// tests that need them alternate short waits with event handling.
bool FakeNotificationServer::waitFor(std::size_t count, double seconds) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return state_->notifications.size() >= count; });
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so the caller can go through it while the worker adds more.
    return state_->notifications;
}

int FakeNotificationServer::capabilityQueries() const {
    std::lock_guard lock(state_->mutex);
    return state_->capabilityQueries;
}

void FakeNotificationServer::holdAnswers(bool hold) {
    std::vector<QDBusMessage> release;
    {
        std::lock_guard lock(state_->mutex);
        state_->hold = hold;
        // Takes the held messages out in one step, so each is answered once and in order of
        // arrival. Switching hold on affects only later queries.
        if (!hold) release.swap(state_->held);
    }
    auto connection = QDBusConnection(QString::fromLatin1(connectionName));
    // Sent after the lock is released, so the worker is free to handle new calls meanwhile.
    for (const auto& message : release) connection.send(message.createReply(QVariant(state_->capabilities)));
}

}  // namespace murmelode::test
