#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;
struct xcb_connection_t;

namespace murmelode::test {

// A private home for one run of the program: HOME, the XDG folders and a
// runtime folder of its own, with the user settings it should start with.
class ProgramHome {
public:
    explicit ProgramHome(const std::map<std::string, std::string>& settingsJson = {});
    ~ProgramHome();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path library() const { return home() / "Documents" / "Murmelode"; }
    // The environment for the program: this process's, with these folders.
    std::map<std::string, std::string> environment() const;

private:
    std::filesystem::path root_;
};

// The program as a child process; killed if still running when this goes.
class ProgramProcess {
public:
    ProgramProcess(const std::string& executable, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& logFile, const std::vector<std::string>& arguments = {});
    ~ProgramProcess();

    int pid() const { return pid_; }
    bool isRunning();
    void signal(int signal);
    // The exit status, or none when it has not ended within `seconds` (or was
    // ended by a signal: then -signal).
    std::optional<int> waitForExit(double seconds);
    std::string log() const;

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path logFile_;
};

// Stands in for the desktop's tray host: an org.kde.StatusNotifierWatcher on
// its own connection and thread, which says that a host is there and records
// the items that register.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(const QString& busAddress);
    ~FakeStatusNotifierWatcher();

    bool isRegistered() const { return registered_; }
    // The bus name of the first item that registered, within `seconds`.
    std::optional<QString> waitForItem(double seconds);
    // Every registration so far, oldest first. A tray icon that registers again (with a
    // bus connection of its own, under a new name) appears once more.
    std::vector<QString> items() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    QThread* thread_ = nullptr;
    bool registered_ = false;
};

// A tray item's menu read and clicked as the tray host would, over
// com.canonical.dbusmenu.
class DBusMenuClient {
public:
    struct Entry {
        int id = 0;
        QString label;
        bool enabled = true;
        bool separator = false;
    };

    DBusMenuClient(const QString& busAddress, QString service);
    ~DBusMenuClient();

    // The item's menu object, as its "Menu" property names it.
    QString menuPath();
    std::vector<Entry> entries();
    std::optional<Entry> find(const QString& label);
    bool click(int id);
    // The error of the last call that failed, for failure messages.
    QString lastError() const { return lastError_; }

    // The item's tooltip title and the bytes of its icon pixmaps, as the host reads them.
    QString toolTipTitle();
    QByteArray iconPixmaps();

private:
    QVariant itemProperty(const QString& name);
    QDBusMessage call(const QDBusMessage& message);

    QString connectionName_;
    QString service_;
    QString lastError_;
};

// Whether a window with this title is mapped on the X server.
bool x11WindowShown(const std::string& title);

// One connection to the X server, held while it lives. A server started without
// -noreset resets when its last client leaves and drops every connection still in its
// set-up: without a client that stays, a program starting just as a probe of
// x11WindowShown disconnects would be refused.
class X11ServerHold {
public:
    X11ServerHold();
    ~X11ServerHold();
    X11ServerHold(const X11ServerHold&) = delete;
    X11ServerHold& operator=(const X11ServerHold&) = delete;

    bool isConnected() const;

private:
    xcb_connection_t* connection_ = nullptr;
};

// A WAV file of a sine tone.
void writeSineWav(const std::filesystem::path& file, double seconds, double frequency);

}  // namespace murmelode::test
