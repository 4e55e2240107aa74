#pragma once

// What the end-to-end tests need around the program: the isolated network, the
// test services, a private home, child processes and generated speech.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmelode::test {

// ---- network ----

// Moves this process into a new network namespace where only loopback is up. Call
// first thing in main, before any thread starts (a namespace is a thread's).
void enterLoopbackOnlyNetwork();
// Why the process is not in such a namespace; none when it is.
const std::optional<std::string>& networkIsolationProblem();
// The network interfaces this process sees.
std::vector<std::string> networkInterfaces();

// ---- services ----

// The suite run with the services started: a missing service is a failure there.
bool servicesExpected();
// The missing services among the sound server, the X server and the Secret Service.
std::vector<std::string> missingServices();

// Skips without root's network namespace; skips without the services, except in
// the suite run with them, where that fails.
#define MURMELODE_REQUIRE_E2E()                                                                          \
    do {                                                                                                 \
        if (const auto& problem = ::murmelode::test::networkIsolationProblem())                          \
            GTEST_SKIP() << "No loopback-only network namespace: " << *problem;                          \
        auto missing = ::murmelode::test::missingServices();                                             \
        if (!missing.empty()) {                                                                          \
            std::string names;                                                                           \
            for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;                      \
            if (::murmelode::test::servicesExpected()) FAIL() << "Test services not running: " << names; \
            GTEST_SKIP() << "Test services not running: " << names;                                      \
        }                                                                                                \
    } while (0)

// ---- files and folders ----

// A folder removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// HOME, the XDG data and configuration folders and TMPDIR inside `root` for as
// long as the object lives; the earlier values come back afterwards.
class PrivateHome {
public:
    explicit PrivateHome(const std::filesystem::path& root);
    ~PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path temporary() const { return root_ / "tmp"; }

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

nlohmann::json readJson(const std::filesystem::path& file);
std::string readText(const std::filesystem::path& file);
// The names of a folder's entries, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

// ---- processes ----

// A child process; killed (SIGKILL) and reaped when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends the signal and waits for the end; the wait status.
    int kill(int signal);
    // The wait status once it has ended by itself; none when it still runs.
    std::optional<int> exited();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a command to its end: its exit status, its output in `output` when given.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Polls until `condition` holds; false at the time-out.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A copy of a program of this machine under another name in `folder`.
std::filesystem::path copyProgram(const std::string& program, const std::filesystem::path& folder,
                                  const std::string& name);
// Plays a WAV file into a sink with 20 ms fragments, as the given program (paplay or a copy).
std::vector<std::string> playCommand(const std::filesystem::path& program, const std::filesystem::path& wav,
                                     const std::string& sink);
// Whether the sound server has a playback stream of the process.
bool hasPlaybackStream(pid_t pid);

// ---- speech ----

// Synthetic speech, the same bytes on every run: espeak-ng's voice saying `text`,
// then half a second of silence, the whole `copies` times over, as 48 kHz stereo
// 16-bit WAV made without dither.
std::filesystem::path makeSpeech(const std::filesystem::path& folder, const std::string& name, const std::string& voice,
                                 const std::string& text, int copies);

// Root-mean-square level of the decoded audio between two times (seconds).
double rmsLevel(const std::filesystem::path& media, double from, double to);

}  // namespace murmelode::test
