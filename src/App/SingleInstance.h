#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace murmelode {

// One running program per user. The first instance holds a lock file and
// listens on a local socket beside it; a later launch finds the lock taken and
// asks the running instance, over that socket, to reopen. The lock goes with the
// process, however it ends, so a crashed instance leaves nothing stale behind.
// Only connections from this user's own processes are heard.
class SingleInstance {
public:
    enum class Outcome {
        primary,     // this process is the one instance
        reopened,    // the running instance was asked to reopen and said so
        unanswered,  // another instance holds the lock but did not answer
        unavailable  // no safe folder for the lock: run without the check
    };

    // `folder` must be a folder only this user can enter; `name` names the lock
    // and the socket in it.
    SingleInstance(std::filesystem::path folder, std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // $XDG_RUNTIME_DIR, or a private folder of this user's in the temporary
    // folder (created 0700 and checked); empty when neither is safe to use.
    static std::filesystem::path defaultFolder();

    // Takes the lock and listens, or hands the request to the running instance,
    // waiting at most `timeoutSeconds` for its answer. Call once, on the main
    // thread, with a QCoreApplication present.
    Outcome start(double timeoutSeconds = 5.0);

    // Called on the main thread each time a later launch asks to reopen.
    std::function<void()> onReopen;

    std::filesystem::path socketPath() const;
    std::filesystem::path lockPath() const;

private:
    bool tryLock();
    bool listen();
    Outcome askRunningInstance(double timeoutSeconds);

    std::filesystem::path folder_;
    std::string name_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace murmelode
