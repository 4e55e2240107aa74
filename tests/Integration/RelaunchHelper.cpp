// Plays the old instance in the relaunch test: arranges a new instance, holds a
// lock the way a single-instance guard would, waits a while and leaves.
// Usage: relaunch_helper <folder>
#include "Platform/Linux/LinuxWorkspace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

long long nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    // Not closed on exec, as a careless lock would be.
    const int lock = ::open((folder + "/lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 3;

    murmelode::LinuxWorkspace::Options options;
    options.relaunchCommand = {"/bin/sh", "-c",
                               "d=\"$1\"; if flock -n \"$d/lock\" true; then l=free; else l=held; fi; "
                               "echo \"$(date +%s%N) $l\" >> \"$d/new\"",
                               "sh", folder};
    murmelode::LinuxWorkspace workspace(options);
    workspace.openNewInstance();
    workspace.openNewInstance();  // once per process

    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::ofstream(folder + "/old") << nowNanoseconds() << "\n";
    return 0;
}
