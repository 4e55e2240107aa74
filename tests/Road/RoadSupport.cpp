#include "Road/RoadSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace murmelode::test {

namespace fs = std::filesystem;

namespace {

// Runs `command` through sh with this environment change; its output goes to `log`.
int runShell(const std::string& command, const std::string& busAddress, const std::string& folder,
             const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        ::setenv("HOME", (folder + "/home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/home/.local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder + "/home/.config").c_str(), 1);
        // No display: a prompt could not open anywhere, so none can hang a call.
        ::unsetenv("DISPLAY");
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const std::string& file) {
    std::ifstream in(file);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

SecretServiceDaemon::SecretServiceDaemon(const QString& sessionBusAddress, double seconds) {
    char pattern[] = "/tmp/murmelode-keyring-XXXXXX";
    if (!::mkdtemp(pattern)) {
        problem_ = "no folder for the keyring";
        return;
    }
    folder_ = pattern;
    fs::create_directories(folder_ + "/home/.local/share");
    fs::create_directories(folder_ + "/home/.config");
    fs::create_directories(folder_ + "/runtime");
    fs::permissions(folder_ + "/runtime", fs::perms::owner_all);
    const std::string bus = sessionBusAddress.toStdString();
    const std::string log = folder_ + "/keyring.log";
    // The unlock creates the login keyring with this password and leaves the
    // daemon running; the start then brings up its Secret Service on the bus.
    runShell("printf road-pass | gnome-keyring-daemon --unlock --components=secrets", bus, folder_, log);
    runShell("gnome-keyring-daemon --start --components=secrets", bus, folder_, log);
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("keyring-setup-%1").arg(++counter);
    const QString service = QStringLiteral("org.freedesktop.secrets");
    bool registered = false;
    {
        auto connection = QDBusConnection::connectToBus(sessionBusAddress, name);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!registered && std::chrono::steady_clock::now() < deadline) {
            registered = connection.interface()->isServiceRegistered(service);
            if (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // It daemonised and says nothing of its process when not on a terminal: the
        // bus knows it.
        if (registered) pid_ = static_cast<int>(connection.interface()->servicePid(service).value());
    }
    QDBusConnection::disconnectFromBus(name);
    if (!registered) problem_ = "the Secret Service never appeared on the bus: " + readAll(log);
}

SecretServiceDaemon::~SecretServiceDaemon() {
    // Not a child of this process (it daemonised): it cannot be waited for.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (!folder_.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

}  // namespace murmelode::test
