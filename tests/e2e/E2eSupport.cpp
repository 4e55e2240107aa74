/*
 * Gives the end-to-end tests a closed-off surrounding and the means to drive real programs in it.
 * Network isolation and the private home change the state of the whole test process, and programs
 * started later inherit both through the spawn helper. Short commands run to their end through
 * run(), while long-lived ones are held by a ChildProcess, which kills and reaps them. The speech
 * and playback helpers build on these. Failures to start a program or read a file throw; a missing
 * network isolation is kept as text for the tests to ask about.
 */
#include "e2e/E2eSupport.h"

#include "Media/MediaTestFiles.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace murmelode::test {

// ---- network ----

namespace {

// Starts out holding a problem, so the network counts as isolated only after
// enterLoopbackOnlyNetwork has gone through all its steps.
std::optional<std::string>& isolationProblem() {
    static std::optional<std::string> problem = std::string("the test program did not ask for one");
    return problem;
}

}  // namespace

// unshare moves only the calling thread to the new namespace, and threads and processes created
// afterwards inherit it. Call this before other threads exist, or they stay on the old network.
void enterLoopbackOnlyNetwork() {
    auto& problem = isolationProblem();
    if (::unshare(CLONE_NEWNET) != 0) {
        problem = std::string(errno == EPERM ? "needs root; " : "") + "unshare: " + std::strerror(errno);
        return;
    }
    // A new namespace has just the loopback interface, and it is down. The socket carries no
    // traffic; it is only a handle for the interface ioctls.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = std::string("socket: ") + std::strerror(errno);
        return;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and IFF_UP is added to them, so the others keep their values.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (!up) {
        problem = std::string("bringing loopback up: ") + std::strerror(error);
        return;
    }
    problem.reset();
}

const std::optional<std::string>& networkIsolationProblem() { return isolationProblem(); }

std::vector<std::string> networkInterfaces() {
    std::vector<std::string> names;
    // The list ends with an entry whose index is 0 and has its own release function. A null list
    // gives an empty result.
    if (auto* list = ::if_nameindex()) {
        for (auto* i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
        ::if_freenameindex(list);
    }
    return names;
}

// ---- services ----

bool servicesExpected() {
    const char* value = std::getenv("MURMELODE_TEST_SERVICES");
    return value && std::string(value) == "1";
}

std::vector<std::string> missingServices() {
    // A variable that is set but empty counts as missing.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    std::vector<std::string> missing;
    if (!set("MURMELODE_TEST_PULSE")) missing.push_back("sound server");
    if (!set("DISPLAY")) missing.push_back("X server");
    if (!set("MURMELODE_TEST_SECRET_SERVICE")) missing.push_back("Secret Service");
    return missing;
}

// ---- files and folders ----

TempFolder::TempFolder() {
    // mkdtemp replaces the six X in place, so it needs a writable string, which then holds the
    // real path. The base folder follows TMPDIR.
    std::string pattern = (fs::temp_directory_path() / "murmelode-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code form keeps the destructor from throwing; what cannot be removed stays behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

PrivateHome::PrivateHome(const fs::path& root) : root_(root) {
    const std::map<std::string, fs::path> values = {
        {"HOME", root / "home"},
        {"XDG_CONFIG_HOME", root / "home" / ".config"},
        {"XDG_DATA_HOME", root / "home" / ".local" / "share"},
        {"TMPDIR", root / "tmp"},
    };
    for (const auto& [name, path] : values) {
        fs::create_directories(path);
        const char* old = std::getenv(name.c_str());
        // An empty optional records that the variable was unset, so the destructor removes it
        // again instead of leaving it with an empty value.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name.c_str(), path.c_str(), 1);
    }
    // The Documents folder from user-dirs.dirs, if the machine's own were read.
    ::unsetenv("XDG_DOCUMENTS_DIR");
}

PrivateHome::~PrivateHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

// Reads the bytes unchanged. An empty file gives an empty string; one that cannot be opened
// throws.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

nlohmann::json readJson(const fs::path& file) { return nlohmann::json::parse(readText(file)); }

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that is missing gives an empty list, not an exception. Directory order is
    // unspecified, hence the sort, which lets tests compare whole lists.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- processes ----

namespace {

// Starts argv[0], looked up in PATH, with standard input at /dev/null so that it cannot wait for
// the terminal. An outputFd of -1 leaves standard output shared with the tests. The argument array
// borrows from argv and needs its closing null.
pid_t spawnProcess(const std::vector<std::string>& argv, int outputFd) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
        // The duplicate does not inherit close-on-exec, so it survives in the child while the
        // pipe's own descriptors are closed there.
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    }
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno.
    int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(spawnProcess(argv, -1)) {}

ChildProcess::~ChildProcess() {
    if (!status_) kill(SIGKILL);
}

// Returns the raw wait status, to be read with WIFSIGNALED and the like. Once the child is reaped
// its pid may belong to another process, so a stored status means no further signal is sent. It
// blocks until the child ends, whatever the signal.
int ChildProcess::kill(int signal) {
    if (status_) return *status_;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    return status;
}

std::optional<int> ChildProcess::exited() {
    if (status_) return status_;
    int status = 0;
    // WNOHANG gives 0 while the child runs. A child can be reaped only once, so the status is
    // stored for later calls and for the destructor.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
}

int run(const std::vector<std::string>& argv, std::string* output) {
    int fds[2] = {-1, -1};
    if (output && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawnProcess(argv, output ? fds[1] : -1);
    // The parent closes its write end first, or read would never see end of file. Output is read
    // before waiting, because a child that fills the pipe would block and never exit.
    if (output) {
        ::close(fds[1]);
        output->clear();
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Follows the shell's convention: a child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// The wait can overrun by one 50 ms sleep and the time of the last test.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

fs::path copyProgram(const std::string& program, const fs::path& folder, const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        auto candidate = fs::path(dir) / program;
        if (!fs::exists(candidate)) continue;
        auto target = folder / name;
        // copy_file follows symbolic links, so the target is a real file under the new name; it
        // then gets owner rights, including execution.
        fs::copy_file(candidate, target, fs::copy_options::overwrite_existing);
        fs::permissions(target, fs::perms::owner_all);
        return target;
    }
    throw std::runtime_error("No " + program + " on this machine.");
}

std::vector<std::string> playCommand(const fs::path& program, const fs::path& wav, const std::string& sink) {
    // A copy of paplay under another name is pacat again: say what it is to do.
    return {program.string(), "--playback", "--file-format=wav", "--latency-msec=20", "--device=" + sink, wav.string()};
}

bool hasPlaybackStream(pid_t pid) {
    std::string listing;
    if (run({"pactl", "list", "sink-inputs"}, &listing) != 0) return false;
    // The closing quote is part of the search, so pid 12 does not match 123. A failed listing
    // gives false, which lets waitUntil try again.
    return listing.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
}

// ---- speech ----

fs::path makeSpeech(const fs::path& folder, const std::string& name, const std::string& voice, const std::string& text,
                    int copies) {
    auto raw = folder / (name + "-voice.wav");
    auto wav = folder / (name + ".wav");
    if (run({"espeak-ng", "-v", voice, "-s", "160", "-w", raw.string(), text}) != 0)
        throw std::runtime_error("espeak-ng failed for " + name);
    // Converts to 48 kHz, stereo, 16 bit; -R makes sox's dither repeatable. The half second of
    // silence is added before repeating, so it separates the copies.
    std::vector<std::string> sox = {"sox", "-R", raw.string(), "-r",  "48000", "-c", "2",
                                    "-b",  "16", wav.string(), "pad", "0",     "0.5"};
    if (copies > 1) {
        sox.push_back("repeat");
        // sox counts the extra plays, so 10 copies need "repeat 9".
        sox.push_back(std::to_string(copies - 1));
    }
    if (run(sox) != 0) throw std::runtime_error("sox failed for " + name);
    return wav;
}

// Root mean square over all channels between two times in seconds. At 48 kHz, 1 to 13 covers
// frames 48000 up to 624000. The end is cut to the file's length, and an empty range gives 0, so a
// check for a minimum level fails.
double rmsLevel(const fs::path& media, double from, double to) {
    auto audio = murmelode::testing::decodeAudio(media);
    if (audio.planes.empty() || audio.sampleRate == 0) return 0;
    auto first = static_cast<std::size_t>(std::max(0.0, from) * audio.sampleRate);
    auto last = std::min(audio.frames(), static_cast<std::size_t>(std::max(0.0, to) * audio.sampleRate));
    if (first >= last) return 0;
    double sum = 0;
    for (const auto& plane : audio.planes)
        for (std::size_t i = first; i < last; ++i) sum += double(plane[i]) * plane[i];
    return std::sqrt(sum / double((last - first) * audio.planes.size()));
}

}  // namespace murmelode::test
