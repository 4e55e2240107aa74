/*
 * Starts helper programs for the tests and cleans up after them. A ChildProcess is spawned with
 * pipes, exchanges whole lines through writeLine and readLine, and is ended and reaped by stop(),
 * which its destructor also calls. TempFolder gives a scratch directory, and the path from its
 * copyExecutable can be the first argument of a child, so that a program runs under a chosen file
 * name. environmentWith builds the list a child can take as its environment, and the macro at the
 * end turns an unset variable into a skipped or a failed test.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace murmelode::testing {

// A child process with a pipe on its standard input (closed to end it) and one on its
// standard output, read line by line with a time-out.
class ChildProcess {
public:
    // A child that does not end when its input closes (sleep, pacat) is sent SIGTERM instead.
    // `environment` replaces this process's environment when given.
    explicit ChildProcess(std::vector<std::string> argv, bool readsInput = true,
                          std::optional<std::vector<std::string>> environment = std::nullopt)
        : readsInput_(readsInput) {
        int in[2], out[2];
        // Close-on-exec keeps these descriptors out of this child and later ones. A second child
        // holding in[1] would keep the first one's input open, and closing stdin_ would no longer
        // end it. The dup2 copies on 0 and 1 lose the flag and survive.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (readsInput)
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The pointers go into the strings of argv, so argv must not change before the spawn; a
        // null pointer ends the list.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> env;
        if (environment) {
            for (auto& e : *environment) env.push_back(e.data());
            env.push_back(nullptr);
        }
        // args[0] is used as a path without a search through PATH, so argv needs at least one
        // entry.
        int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment ? env.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up the child's ends. If it kept out[1], reading stdout_ would not reach
        // end of file after the child exits.
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start " + argv[0]);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    pid_t pid() const { return pid_; }

    // The next line of output, or none when the time-out passes or the output ends.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Fixed once, so output arriving in small pieces cannot stretch the time-out.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Buffered text is served first. After a read of "a\nb\nc" this call returns "a", the
            // next returns "b" without reading, and "c" waits for its newline.
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                auto line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{stdout_, POLLIN, 0};
            // A time-out and an interrupted poll both go back to the deadline check above.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[256];
            auto n = read(stdout_, chunk, sizeof chunk);
            // End of file or a read error. A last line without a newline stays in buffer_ and is
            // not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void writeLine(const std::string& line) {
        std::string text = line + "\n";
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("could not write to the child");
        }
    }

    // Lines up to "ready"; none when the child does not get there.
    std::optional<std::vector<std::string>> waitUntilReady() {
        std::vector<std::string> lines;
        // The ten seconds of readLine apply to each line, not to the whole wait.
        while (auto line = readLine()) {
            if (*line == "ready") return lines;
            lines.push_back(*line);
        }
        return std::nullopt;
    }

    // Closes the input first, then polls about every 10 ms for up to a second, with SIGTERM
    // halfway (turn 50) and SIGKILL at the end. Handles are reset to -1, so a second call does
    // nothing.
    void stop() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            if (!readsInput_) kill(pid_, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                if (i == 50) kill(pid_, SIGTERM);
                usleep(10000);
            }
            if (pid_ > 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        // Closed after the child is reaped, so output it writes while ending does not hit a broken
        // pipe.
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
    }

private:
    bool readsInput_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

// A private folder removed at the end.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "murmelode-zoom-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        // The error code overload reports a failed removal without throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // A copy of an executable under another name, in this folder or a subfolder of it.
    std::string copyExecutable(const std::filesystem::path& source, const std::filesystem::path& relative) const {
        auto target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_all);
        return target.string();
    }

private:
    std::filesystem::path path_;
};

// This process's environment with some variables set (NAME=VALUE) or removed (NAME).
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    // Without '=' the find gives npos and the whole entry is the name, so the change "DISPLAY"
    // matches the entry "DISPLAY=:1".
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool changed = false;
        for (const auto& c : changes) changed = changed || nameOf(c) == nameOf(entry);
        if (!changed) out.push_back(entry);
    }
    for (const auto& c : changes) {
        if (c.find('=') != std::string::npos) out.push_back(c);
    }
    return out;
}

inline bool servicesRequired() {
    const char* v = std::getenv("MURMELODE_TEST_SERVICES");
    return v && std::string(v) == "1";
}

// A variable that is set but empty counts as missing.
inline bool hasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

}  // namespace murmelode::testing

// Skips the test when a service is missing, unless the run promised every service.
#define MURMELODE_REQUIRE_SERVICE(variable)                                               \
    do {                                                                                  \
        if (!::murmelode::testing::hasEnv(variable)) {                                    \
            if (::murmelode::testing::servicesRequired()) FAIL() << variable " is unset"; \
            GTEST_SKIP() << variable " is unset";                                         \
        }                                                                                 \
    } while (0)
