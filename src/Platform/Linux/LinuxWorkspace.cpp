#include "Platform/Linux/LinuxWorkspace.h"

#include "Platform/Linux/XdgAutostart.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

namespace murmelode {

namespace {

// Starts `argv` detached (GLib reaps it through an intermediate child).
bool spawnDetached(const std::vector<std::string>& command) {
    std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path(command.front().c_str()), &g_free);
    if (!program) return false;
    std::vector<gchar*> argv;
    argv.push_back(program.get());
    for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<gchar*>(command[i].c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    const gboolean started =
        g_spawn_async(nullptr, argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return started;
}

std::atomic<bool> relaunchArranged{false};

// In the watcher, between fork and exec: async-signal-safe calls only.
[[noreturn]] void runWatcher(int exitPipe, char* const* argv) {
    ::setsid();
    // Hold nothing of the old instance's (a lock, a socket) while waiting for it.
    if (exitPipe != 3) {
        ::dup2(exitPipe, 3);
        exitPipe = 3;
    }
    if (::close_range(4, ~0U, 0) != 0)
        for (int fd = 4; fd < 4096; ++fd) ::close(fd);
    char byte;
    for (;;) {
        const ssize_t n = ::read(exitPipe, &byte, 1);
        if (n == 0) break;  // every writer is gone: the old instance has exited
        if (n < 0 && errno != EINTR) break;
    }
    ::close(exitPipe);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) ::sigaction(signal, &standard, nullptr);
    ::execv(argv[0], argv);
    ::_exit(127);
}

}  // namespace

LinuxWorkspace::LinuxWorkspace() : LinuxWorkspace(Options{}) {}
LinuxWorkspace::LinuxWorkspace(Options options) : options_(std::move(options)) {}

void LinuxWorkspace::openURL(const std::string& url) {
    const auto desktop = options_.desktop ? *options_.desktop : DesktopSettingsLinks::currentDesktop();
    for (const auto& command : DesktopSettingsLinks::commands(url, desktop))
        if (spawnDetached(command)) return;
}

void LinuxWorkspace::openNewInstance() {
    if (relaunchArranged.exchange(true)) return;
    std::vector<std::string> command = options_.relaunchCommand;
    if (command.empty()) command.push_back(XdgAutostart::ownExecutable().string());
    std::vector<char*> argv;
    for (auto& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);

    // The write end stays open in this process until it exits; it is closed on exec,
    // so programs this one starts do not hold it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        relaunchArranged = false;
        throw std::system_error(errno, std::generic_category(), "cannot arrange the relaunch");
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        relaunchArranged = false;
        throw std::system_error(error, std::generic_category(), "cannot arrange the relaunch");
    }
    if (middle == 0) {
        // The middle child leaves at once, so the watcher belongs to no one here.
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            ::close(fds[1]);
            runWatcher(fds[0], argv.data());
        }
        ::_exit(watcher < 0 ? 1 : 0);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // fds[1] is kept open on purpose until this process ends.
}

}  // namespace murmelode
