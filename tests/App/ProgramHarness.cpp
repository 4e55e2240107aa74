/*
 * Runs a program in a throw-away home directory and observes it from outside, as a desktop would.
 * A home supplies the folders, settings and environment; a process object starts the executable
 * with them, collects its output and reaps it. A fake watcher on a given bus records the tray
 * items that register, and the recorded name is what a menu client needs to read the item's
 * properties, list its menu and click entries. The watcher answers from its own thread and shares
 * its list with the test under a mutex. Helpers for X11 windows and a generated sound file
 * complete the set.
 */
#include "ProgramHarness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

// The process's own environment block, copied as the base for the program's environment.
extern char** environ;

namespace murmelode::test {

namespace fs = std::filesystem;

// ---- ProgramHome ----

ProgramHome::ProgramHome(const std::map<std::string, std::string>& settingsJson) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/murmelode-program-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0700);
    fs::create_directories(home() / ".config" / "murmelode" / "defaults");
    fs::create_directories(home() / ".local" / "share");
    fs::create_directories(home() / "Documents");
    fs::create_directories(root_ / "runtime");
    fs::create_directories(root_ / "tmp");
    ::chmod((root_ / "runtime").c_str(), 0700);
    // Without settings no file is written at all, so the program starts as if it had never saved
    // any.
    if (!settingsJson.empty()) {
        std::ofstream file(home() / ".config" / "murmelode" / "defaults" / "com.murmelode.Murmelode.json");
        file << "{";
        bool first = true;
        for (const auto& [key, value] : settingsJson) {
            // Values go in as raw JSON, so a string must bring its own quotes: a value of true
            // gives "key": true, while text has to be passed as "\"text\"". Keys are quoted here
            // but not escaped.
            file << (first ? "" : ",") << "\"" << key << "\": " << value;
            first = false;
        }
        file << "}";
    }
}

ProgramHome::~ProgramHome() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Starts from the test's own environment, so variables such as DISPLAY carry over, and then
// replaces those that would lead the program to the real user's folders. The result is a copy that
// a caller can change further before starting a process.
std::map<std::string, std::string> ProgramHome::environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Splits at the first equals sign only, so a value that contains more of them stays whole:
        // A=b=c gives A with the value b=c.
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home();
    env["XDG_CONFIG_HOME"] = home() / ".config";
    env["XDG_DATA_HOME"] = home() / ".local" / "share";
    env["XDG_RUNTIME_DIR"] = root_ / "runtime";
    // Start-up tidies the temporary folder: the program's own, never the machine's.
    env["TMPDIR"] = root_ / "tmp";
    env["QT_QPA_PLATFORM"] = "xcb";
    env.erase("XDG_CURRENT_DESKTOP");
    return env;
}

// ---- ProgramProcess ----

ProgramProcess::ProgramProcess(const std::string& executable, const std::map<std::string, std::string>& environment,
                               const fs::path& logFile, const std::vector<std::string>& arguments)
    : logFile_(logFile) {
    // The pointer arrays for exec are prepared before the fork, since allocating memory in the
    // child of a multi-threaded process can deadlock. They point into the strings of these
    // vectors, so each vector has to be complete before its pointers are taken.
    std::vector<std::string> entries;
    for (const auto& [k, v] : environment) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // By convention the first argument is the program itself; the given arguments follow it.
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string& program = words.front();
    // The parent-death signal set in the child is tied to the thread that forks, so the process
    // must be started from a thread that outlives it.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Gone with the test, even when it crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened for appending, so processes given the same log file add to it in turn, and
        // standard output and error share it without overwriting each other.
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execvpe(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // A failed exec shows up later as exit status 127; a failed fork leaves -1 here, which counts
    // as not running.
    pid_ = pid;
}

ProgramProcess::~ProgramProcess() {
    if (isRunning()) {
        ::kill(pid_, SIGKILL);
        // SIGKILL only ends the process; waiting collects its status so that no zombie is left
        // behind.
        waitForExit(10);
    }
}

// Also collects the exit status, which can be fetched from the system only once. The stored result
// therefore answers every later call without another waitpid.
bool ProgramProcess::isRunning() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        // Exit codes are kept as they are and signals as negative numbers: a normal exit with 3
        // gives 3, a death by SIGKILL gives -9.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return false;
    }
    return true;
}

void ProgramProcess::signal(int signal) {
    // Checking first avoids signalling a process id that has already been reaped and may belong to
    // another process by now.
    if (isRunning()) ::kill(pid_, signal);
}

// Polls every 20 ms, with isRunning() storing the status. An empty result means that time ran out,
// or that the process was never started.
std::optional<int> ProgramProcess::waitForExit(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (isRunning()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

// Reads the file afresh on each call, so it can be used while the program still runs; a missing
// file gives an empty string.
std::string ProgramProcess::log() const {
    std::ifstream in(logFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- FakeStatusNotifierWatcher ----

struct FakeStatusNotifierWatcher::State {
    // Guards the items, which the watcher's thread appends and the test's thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QString> items;
};

namespace {

constexpr const char* watcherInterface = "org.kde.StatusNotifierWatcher";

// Answers the watcher's D-Bus calls by hand, without a generated adaptor. It lives on the
// watcher's thread and shares the state with the object the test holds.
class WatcherObject final : public QDBusVirtualObject {
public:
    explicit WatcherObject(std::shared_ptr<FakeStatusNotifierWatcher::State> state) : state_(std::move(state)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    // An unknown name gives an invalid variant, which makes the caller leave the Get call
    // unhandled.
    QVariant property(const QString& name) const {
        // Reports a host as present, so that an item has reason to believe its icon will be
        // displayed.
        if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
        if (name == QLatin1String("ProtocolVersion")) return 0;
        if (name == QLatin1String("RegisteredStatusNotifierItems")) {
            std::lock_guard lock(state_->mutex);
            return QStringList(state_->items.begin(), state_->items.end());
        }
        return {};
    }

    // Returning false tells Qt that the message was not handled; each branch that returns true has
    // sent its reply first.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            auto args = message.arguments();
            if (message.member() == QLatin1String("Get") && args.size() == 2) {
                QVariant value = property(args[1].toString());
                if (!value.isValid()) return false;
                // The Properties interface returns a variant, so the value needs the extra wrapper
                // to get the right signature on the wire.
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
                return true;
            }
            if (message.member() == QLatin1String("GetAll")) {
                QVariantMap all;
                for (const char* name :
                     {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"}) {
                    all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
                }
                connection.send(message.createReply(QVariant(all)));
                return true;
            }
            return false;
        }
        if (message.interface() != QLatin1String(watcherInterface)) return false;
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            // A call without arguments yields an empty string here, and that is recorded like any
            // other name. Repeated registrations are kept too.
            QString service = message.arguments().value(0).toString();
            // An item may give its object path instead of its name: then the sender is the name.
            if (service.startsWith(QLatin1Char('/'))) service = message.service();
            {
                std::lock_guard lock(state_->mutex);
                state_->items.push_back(service);
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            state_->changed.notify_all();
            connection.send(message.createReply());
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    std::shared_ptr<FakeStatusNotifierWatcher::State> state_;
};

// Qt keeps connections in a process-wide table by name, and connecting under a name in use returns
// the existing connection. The watcher and the menu clients draw from this one counter to stay
// apart.
std::atomic<int> connectionCounter{0};

}  // namespace

// Returns only after the thread has tried to register, so a program started afterwards finds the
// watcher if registration succeeded. The thread uses two locals by reference, which is sound only
// because it does not touch them after releasing the semaphore.
FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QString& busAddress) : state_(std::make_shared<State>()) {
    QSemaphore ready;
    bool registered = false;
    auto state = state_;
    QString name = QStringLiteral("fake-watcher-%1").arg(++connectionCounter);
    thread_ = QThread::create([busAddress, state, name, &ready, &registered] {
        {
            auto connection = QDBusConnection::connectToBus(busAddress, name);
            WatcherObject object(state);
            // The object is registered before the service name is taken, so whoever sees the name
            // can already reach the object.
            registered = connection.isConnected() &&
                         connection.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &object) &&
                         connection.registerService(QString::fromLatin1(watcherInterface));
            ready.release();
            // Incoming calls are delivered to the object through this loop, which runs until the
            // destructor asks the thread to quit.
            QEventLoop loop;
            loop.exec();
            // The object is about to leave scope, so the connection has to let go of it first.
            connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        }
        QDBusConnection::disconnectFromBus(name);
    });
    thread_->start();
    ready.acquire();
    registered_ = registered;
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    thread_->quit();
    // The thread must have finished before its QThread is deleted, and by then it has also closed
    // its bus connection.
    thread_->wait();
    delete thread_;
}

std::vector<QString> FakeStatusNotifierWatcher::items() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

// Returns at once if an item has already registered. The result is the earliest item, not the
// latest, and it is empty when time runs out.
std::optional<QString> FakeStatusNotifierWatcher::waitForItem(double seconds) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return !state_->items.empty(); })) {
        return std::nullopt;
    }
    return state_->items.front();
}

// ---- DBusMenuClient ----

namespace {

struct LayoutNode {
    int id = 0;
    QVariantMap properties;
    std::vector<LayoutNode> children;
};

// Reads one menu node: id, properties, then children. Each child arrives as a variant holding the
// same structure, hence the recursion. The values must be taken in exactly this order, because the
// argument is a cursor that moves with every read.
LayoutNode readNode(const QDBusArgument& argument) {
    LayoutNode node;
    argument.beginStructure();
    argument >> node.id;
    argument >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.push_back(readNode(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}

// Lists each entry ahead of its own children and leaves out the root: a root with A, which
// contains B, followed by C gives A, B, C.
void flatten(const LayoutNode& node, std::vector<DBusMenuClient::Entry>& out) {
    for (const auto& child : node.children) {
        DBusMenuClient::Entry entry;
        entry.id = child.id;
        entry.label = child.properties.value(QStringLiteral("label")).toString();
        // The menu protocol lets a service omit properties that have their default value, so a
        // missing "enabled" means true.
        entry.enabled = child.properties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        out.push_back(entry);
        flatten(child, out);
    }
}

}  // namespace

DBusMenuClient::DBusMenuClient(const QString& busAddress, QString service)
    : connectionName_(QStringLiteral("menu-client-%1").arg(++connectionCounter)), service_(std::move(service)) {
    QDBusConnection::connectToBus(busAddress, connectionName_);
}

DBusMenuClient::~DBusMenuClient() { QDBusConnection::disconnectFromBus(connectionName_); }

// Blocks for up to ten seconds without running this thread's event loop, so the service must not
// depend on this thread to answer. A failure is noted in lastError_, and a later success does not
// clear it.
QDBusMessage DBusMenuClient::call(const QDBusMessage& message) {
    auto reply = QDBusConnection(connectionName_).call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        lastError_ =
            message.member() + QStringLiteral(": ") + reply.errorName() + QStringLiteral(" ") + reply.errorMessage();
    return reply;
}

QString DBusMenuClient::menuPath() {
    auto call =
        QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    auto reply = this->call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
    return value.value<QDBusObjectPath>().path();
}

QVariant DBusMenuClient::itemProperty(const QString& name) {
    auto call =
        QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << name;
    // Goes to the connection directly, so a property that cannot be read leaves lastError_ as it
    // was.
    auto reply = QDBusConnection(connectionName_).call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
}

namespace {

// a(iiay): width, height, ARGB bytes of each size.
QByteArray readPixmaps(const QDBusArgument& arg) {
    QByteArray all;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        // Each size becomes a piece such as 22x22: followed by its bytes, which makes the whole
        // result comparable as one value.
        all += QByteArray::number(w) + 'x' + QByteArray::number(h) + ':' + bytes;
    }
    arg.endArray();
    return all;
}

}  // namespace

QString DBusMenuClient::toolTipTitle() {
    QVariant value = itemProperty(QStringLiteral("ToolTip"));
    // Also covers a failed read, where the value is invalid and the title comes back empty.
    if (!value.canConvert<QDBusArgument>()) return {};
    // (s a(iiay) s s): icon name, pixmaps, title, text.
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    // The result is dropped, but the array must be read to reach the title behind it.
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title;
}

QByteArray DBusMenuClient::iconPixmaps() {
    QVariant value = itemProperty(QStringLiteral("IconPixmap"));
    if (!value.canConvert<QDBusArgument>()) return {};
    return readPixmaps(value.value<QDBusArgument>());
}

std::vector<DBusMenuClient::Entry> DBusMenuClient::entries() {
    QString path = menuPath();
    if (path.isEmpty()) return {};
    auto call = QDBusMessage::createMethodCall(service_, path, QStringLiteral("com.canonical.dbusmenu"),
                                               QStringLiteral("GetLayout"));
    // Asks for the root entry, unlimited depth and, through the empty list, all properties.
    call << 0 << -1 << QStringList();
    auto reply = this->call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return {};
    // The first value of the reply is the layout's revision; the tree is the second.
    LayoutNode root = readNode(reply.arguments().at(1).value<QDBusArgument>());
    std::vector<Entry> out;
    flatten(root, out);
    return out;
}

// Fetches the layout anew on each call and compares the whole label as the service sent it, so the
// enabled state is current. With duplicate labels the first one wins.
std::optional<DBusMenuClient::Entry> DBusMenuClient::find(const QString& label) {
    for (const auto& entry : entries()) {
        if (entry.label == label) return entry;
    }
    return std::nullopt;
}

// Takes an id from entries() or find(). True means that the service answered the event, not that
// the action behind the entry has finished.
bool DBusMenuClient::click(int id) {
    QString path = menuPath();
    auto call = QDBusMessage::createMethodCall(service_, path, QStringLiteral("com.canonical.dbusmenu"),
                                               QStringLiteral("Event"));
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0))) << static_cast<uint>(0);
    auto reply = this->call(call);
    return reply.type() == QDBusMessage::ReplyMessage;
}

// ---- X11 ----

bool x11WindowShown(const std::string& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        // A connection that failed still has to be disconnected to free it.
        if (c) xcb_disconnect(c);
        return false;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    bool found = false;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree) {
        xcb_window_t* children = xcb_query_tree_children(tree);
        int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count && !found; ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            // Being viewable is required because a window can exist with the right title without
            // being mapped.
            bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable) continue;
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            if (name) {
                std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(name)));
                found = text == title;
                std::free(name);
            }
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return found;
}

// Holds one client connection for the object's lifetime; an X server may reset or exit when its
// last client leaves.
X11ServerHold::X11ServerHold() : connection_(xcb_connect(nullptr, nullptr)) {}

X11ServerHold::~X11ServerHold() {
    if (connection_) xcb_disconnect(connection_);
}

bool X11ServerHold::isConnected() const { return connection_ && !xcb_connection_has_error(connection_); }

// ---- audio ----

void writeSineWav(const fs::path& file, double seconds, double frequency) {
    const int rate = 48000;
    const int frames = static_cast<int>(seconds * rate);
    std::ofstream out(file, std::ios::binary);
    // Writes the bytes in memory order, which matches the little-endian WAV format only on a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (int i = 0; i < frames; ++i) {
        // The peak of 12000 stays well under the 16-bit limit of 32767, so the tone cannot clip.
        auto sample = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate));
        out.write(reinterpret_cast<const char*>(&sample), 2);
    }
}

}  // namespace murmelode::test
