/*
 * Plays the accessibility bus and its registry on a test's D-Bus, then questions the programs
 * there about their accessible objects. A worker thread serves one connection: Registry answers
 * the toolkit's calls, and AtSpiListener adds the sender and path of each new object to the shared
 * State under its mutex. The calling thread makes its blocking calls over a second connection. The
 * waiting functions join the two: they test newly announced objects by name and state, then search
 * the object trees from each program's root.
 */
#include "AtSpiProbe.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Travels as the D-Bus structure (ss). The streaming operators below fix the field order, and both
// directions have to agree on it.
struct SpiListener {
    QString bus;
    QString event;
};
// Travels as (so): the bus name of the owner and the object's path there. GetChildren answers with
// a list of these.
struct SpiReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& a, const SpiListener& l) {
    a.beginStructure();
    a << l.bus << l.event;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SpiListener& l) {
    a.beginStructure();
    a >> l.bus >> l.event;
    a.endStructure();
    return a;
}
QDBusArgument& operator<<(QDBusArgument& a, const SpiReference& r) {
    a.beginStructure();
    a << r.service << r.path;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, SpiReference& r) {
    a.beginStructure();
    a >> r.service >> r.path;
    a.endStructure();
    return a;
}

}  // namespace

// The macro has to stand at global scope, and QVariant::fromValue and the D-Bus registration below
// depend on it.
Q_DECLARE_METATYPE(SpiListener)
Q_DECLARE_METATYPE(SpiReference)

namespace murmelode::test {

// Held jointly by the probe, the worker's lambda and the listener. The list only grows at its end
// and holds no duplicates, so waitFor can remember its place in it as a plain index.
struct AtSpiProbe::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Object> announced;
};

namespace {

constexpr const char* accessiblePrefix = "/org/a11y/atspi/accessible/";

// Must run before such a value is sent or read. The list types are registered too, since Qt D-Bus
// needs a signature for each, such as a(so) for the references. Several probes in one process
// register once.
void registerTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<SpiListener>();
        qDBusRegisterMetaType<QList<SpiListener>>();
        qDBusRegisterMetaType<SpiReference>();
        qDBusRegisterMetaType<QList<SpiReference>>();
    });
}

// The registry's two calls a toolkit makes: which events are wanted (all object
// and window events) and the embedding of the application.
class Registry final : public QDBusVirtualObject {
public:
    explicit Registry(QString busAddress) : busAddress_(std::move(busAddress)) {}

    QString introspect(const QString&) const override { return {}; }
    // One instance serves three paths, so calls are told apart by interface and member and the
    // path is not looked at. Returning true means the message has been answered; after false, Qt
    // replies to a call with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The accessibility bus is this same bus, and it is switched on.
        if (message.member() == QLatin1String("GetAddress")) {
            connection.send(message.createReply(busAddress_));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (message.member() == QLatin1String("GetAll")) {
                QVariantMap all{{QStringLiteral("IsEnabled"), true}, {QStringLiteral("ScreenReaderEnabled"), true}};
                connection.send(message.createReply(QVariant(all)));
            } else {
                // Anything but GetAll gets true, whichever property is named. The QDBusVariant
                // wrapper matters: Get has to return type v, and a bare bool would go out as b.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(true))));
            }
            return true;
        }
        if (message.member() == QLatin1String("GetRegisteredEvents")) {
            QList<SpiListener> listeners{{connection.baseService(), QStringLiteral("object:")},
                                         {connection.baseService(), QStringLiteral("window:")}};
            connection.send(message.createReply(QVariant::fromValue(listeners)));
            return true;
        }
        if (message.member() == QLatin1String("Embed")) {
            // Names this connection's own root object, which the same Registry serves.
            SpiReference root{connection.baseService(),
                              QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
            connection.send(message.createReply(QVariant::fromValue(root)));
            return true;
        }
        // Other calls get an empty reply, so a toolkit is not held up by an error or a time-out.
        // GetChildren on the registry's root ends here too, and childrenOf reads the empty reply
        // as no children.
        if (message.type() == QDBusMessage::MethodCallMessage) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    QString busAddress_;
};

}  // namespace

// Created in the worker thread, so its slot runs there, in the worker's event loop. Q_OBJECT in a
// source file is why the .moc is included at the end.
class AtSpiListener final : public QObject {
    Q_OBJECT
public:
    explicit AtSpiListener(std::shared_ptr<AtSpiProbe::State> state) : state_(std::move(state)) {}

public Q_SLOTS:
    void event(const QDBusMessage& message) {
        // The event's arguments are ignored. The sender's bus name and the path alone identify an
        // object.
        AtSpiProbe::Object object{message.service(), message.path()};
        if (!object.path.startsWith(QLatin1String(accessiblePrefix))) return;
        {
            std::lock_guard lock(state_->mutex);
            // A repeated event returns here without a notification, so a waiting thread wakes only
            // when there is something new to look at.
            for (const auto& known : state_->announced)
                if (known == object) return;
            state_->announced.push_back(object);
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<AtSpiProbe::State> state_;
};

namespace {
// Numbers the connection names. connectToBus returns the existing connection when a name is
// already in use, so two probes with equal names would share one.
std::atomic<int> probeCounter{0};
}

AtSpiProbe::AtSpiProbe(const QString& busAddress) : state_(std::make_shared<State>()) {
    registerTypes();
    // Both locals are captured by reference, so the constructor may not return before the worker
    // has released ready, and the worker may not touch them after that.
    QSemaphore ready;
    bool registered = false;
    auto state = state_;
    int n = ++probeCounter;
    QString name = QStringLiteral("atspi-registry-%1").arg(n);
    callConnection_ = QStringLiteral("atspi-client-%1").arg(n);
    // Opened here only to exist under its name. Later calls look it up again through
    // callConnection_.
    QDBusConnection::connectToBus(busAddress, callConnection_);
    thread_ = QThread::create([busAddress, state, name, &ready, &registered] {
        {
            auto connection = QDBusConnection::connectToBus(busAddress, name);
            Registry registry(busAddress);
            AtSpiListener listener(state);
            // The chain stops at the first failure. The service names come last, so a program that
            // sees them appear finds the objects behind them already registered.
            registered =
                connection.isConnected() &&
                connection.registerVirtualObject(QStringLiteral("/org/a11y/atspi/registry"), &registry) &&
                connection.registerVirtualObject(QStringLiteral("/org/a11y/atspi/accessible/root"), &registry) &&
                connection.registerVirtualObject(QStringLiteral("/org/a11y/bus"), &registry) &&
                connection.registerService(QStringLiteral("org.a11y.atspi.Registry")) &&
                connection.registerService(QStringLiteral("org.a11y.Bus"));
            // The empty service and path match every sender and object. A failure here makes
            // isRegistered() false, while the result of the window signals below is not looked at.
            for (const char* member : {"StateChanged", "ChildrenChanged", "PropertyChange"})
                registered = registered &&
                             connection.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                                                QString::fromLatin1(member), &listener, SLOT(event(QDBusMessage)));
            for (const char* member : {"Activate", "Create"})
                connection.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Window"),
                                   QString::fromLatin1(member), &listener, SLOT(event(QDBusMessage)));
            // Registered is written before the release and read after the acquire, so the
            // constructor sees the final value.
            ready.release();
            QEventLoop loop;
            // Calls and signals for the registry and the listener are delivered by this loop. It
            // runs until the destructor calls quit() on the thread.
            loop.exec();
        }
        // The inner block has ended, so the connection handle, the registry and the listener are
        // gone before the named connection is closed.
        QDBusConnection::disconnectFromBus(name);
    });
    thread_->start();
    ready.acquire();
    registered_ = registered;
}

AtSpiProbe::~AtSpiProbe() {
    thread_->quit();
    // The thread must have finished before it is deleted; destroying a running QThread aborts the
    // program.
    thread_->wait();
    delete thread_;
    QDBusConnection::disconnectFromBus(callConnection_);
}

namespace {

// Blocks the calling thread for up to 5000 ms. An error or a time-out comes back as a message of
// another type, which is why callers check for ReplyMessage before they read arguments.
QDBusMessage callOn(const QString& connectionName, const AtSpiProbe::Object& object, const char* interface,
                    const char* member, const QVariantList& arguments = {}) {
    auto message = QDBusMessage::createMethodCall(object.service, object.path, QString::fromLatin1(interface),
                                                  QString::fromLatin1(member));
    message.setArguments(arguments);
    return QDBusConnection(connectionName).call(message, QDBus::Block, 5000);
}

// Reads the state set as an array of 32-bit words. On failure the result is empty, and hasState
// then answers false for whichever bit is asked.
std::vector<quint32> stateWords(const QString& connectionName, const AtSpiProbe::Object& object) {
    auto reply = callOn(connectionName, object, "org.a11y.atspi.Accessible", "GetState");
    std::vector<quint32> words;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return words;
    const auto arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        quint32 w = 0;
        arg >> w;
        words.push_back(w);
    }
    arg.endArray();
    return words;
}

// Bit 25 is word 0 shifted by 25, and bit 40 would be word 1 shifted by 8. The size check comes
// first, so a short or empty reply counts as a state that is not set.
bool hasState(const std::vector<quint32>& words, int bit) {
    std::size_t word = std::size_t(bit / 32);
    return word < words.size() && (words[word] >> (bit % 32)) & 1u;
}

// Bit positions in the words from stateWords; both are below 32 and so lie in the first word.
constexpr int stateChecked = 4;
constexpr int stateShowing = 25;

}  // namespace

std::size_t AtSpiProbe::announced() const {
    std::lock_guard lock(state_->mutex);
    return state_->announced.size();
}

QString AtSpiProbe::name(const Object& object) {
    auto reply = callOn(callConnection_, object, "org.freedesktop.DBus.Properties", "Get",
                        {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // The reply holds a variant with the string inside, hence two steps of unwrapping. An object
    // that no longer answers gives an empty name.
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

bool AtSpiProbe::isShowing(const Object& object) { return hasState(stateWords(callConnection_, object), stateShowing); }

bool AtSpiProbe::isChecked(const Object& object) { return hasState(stateWords(callConnection_, object), stateChecked); }

bool AtSpiProbe::press(const Object& object) {
    // The argument is the index of the action. A reply of false, an error and a time-out all make
    // press return false.
    auto reply = callOn(callConnection_, object, "org.a11y.atspi.Action", "DoAction", {0});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

namespace {

std::vector<AtSpiProbe::Object> childrenOf(const QString& connectionName, const AtSpiProbe::Object& object) {
    std::vector<AtSpiProbe::Object> children;
    auto message = QDBusMessage::createMethodCall(
        object.service, object.path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    // The wait is shorter than in callOn because a tree walk makes this call for object after
    // object, and one silent program would hold up the rest.
    auto reply = QDBusConnection(connectionName).call(message, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
        reply.signature() != QLatin1String("a(so)"))
        return children;
    // Only reached with the signature a(so). Other replies have already returned no children, so
    // the extraction below finds the layout it expects.
    const auto arg = reply.arguments().first().value<QDBusArgument>();
    QList<SpiReference> references;
    arg >> references;
    for (const auto& r : references) children.push_back({r.service, r.path.path()});
    return children;
}

}  // namespace

// Windows shown before the program joined the accessibility bus announced
// nothing: they are found from the application objects down.
bool AtSpiProbe::isPressable(const Object& object) {
    // Asks for the number of actions. An error reply and a count of 0 both mean that the object
    // cannot be pressed.
    auto reply = callOn(callConnection_, object, "org.freedesktop.DBus.Properties", "Get",
                        {QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("NActions")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toInt() > 0;
}

// Walks breadth first: the queue starts with one root for each connection and grows by the
// children of each object visited. Only unique names, those starting with a colon, are used,
// because a well-known name would lead to a connection already in the list.
std::optional<AtSpiProbe::Object> AtSpiProbe::findInTree(const QString& wanted, bool showing, bool pressable) {
    QDBusConnection connection(callConnection_);
    const QStringList names = connection.interface()->registeredServiceNames().value();
    std::vector<Object> queue;
    for (const QString& service : names)
        if (service.startsWith(QLatin1Char(':')) && service != connection.baseService())
            queue.push_back({service, QStringLiteral("/org/a11y/atspi/accessible/root")});
    // Visited objects are not remembered, so the limit of 3000 is also what ends a walk whose
    // children lead back to their parents.
    for (std::size_t i = 0; i < queue.size() && i < 3000; ++i) {
        // A copy, because push_back below may move the queue's storage and leave a reference
        // dangling.
        const Object object = queue[i];
        if (i >= names.size() && name(object) == wanted && (!showing || isShowing(object)) &&
            (!pressable || isPressable(object)))
            return object;
        for (auto& child : childrenOf(callConnection_, object)) queue.push_back(std::move(child));
    }
    return std::nullopt;
}

std::optional<AtSpiProbe::Object> AtSpiProbe::waitFor(const QString& wanted, double seconds, bool showing) {
    return waitFor(wanted, seconds, showing, false);
}

std::optional<AtSpiProbe::Object> AtSpiProbe::waitForButton(const QString& wanted, double seconds) {
    return waitFor(wanted, seconds, true, true);
}

std::optional<AtSpiProbe::Object> AtSpiProbe::waitFor(const QString& wanted, double seconds, bool showing,
                                                      bool pressable) {
    // Tested only at the end of a round, so even with 0 seconds there is one full search, and slow
    // D-Bus calls can carry the wait past the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // How many announced objects have been taken over. With checked at 5 and two more arriving,
    // the next round copies entries 5 and 6 and sets it to 7.
    std::size_t checked = 0;
    std::vector<Object> candidates;
    for (;;) {
        std::vector<Object> fresh;
        {
            std::unique_lock lock(state_->mutex);
            // Wakes early for a new object, and after 200 ms without one. Such an empty round is
            // still useful, since a known candidate may have come on screen meanwhile.
            state_->changed.wait_for(lock, std::chrono::milliseconds(200),
                                     [&] { return state_->announced.size() > checked; });
            // Copied under the lock so that the D-Bus calls below run without it. Otherwise the
            // listener would be blocked for as long as a program takes to answer.
            fresh.assign(state_->announced.begin() + long(checked), state_->announced.end());
            checked = state_->announced.size();
        }
        // Each announced object is asked for its name once. One that takes the wanted name later
        // can still be found by the tree search.
        for (const auto& object : fresh)
            if (name(object) == wanted) candidates.push_back(object);
        // Candidates are kept from round to round, because an object may announce itself before it
        // is showing or has an action.
        for (const auto& object : candidates)
            if ((!showing || isShowing(object)) && (!pressable || isPressable(object))) return object;
        if (auto found = findInTree(wanted, showing, pressable)) return found;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    }
}

}  // namespace murmelode::test

#include "AtSpiProbe.moc"
