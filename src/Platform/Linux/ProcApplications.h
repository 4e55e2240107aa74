#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One process from /proc, with the application identifier it stands for.
struct ProcApplication {
    int pid = 0;
    // Last component of the executable's path; the kernel's short name when the
    // executable cannot be read (another user's process).
    std::string executableName;
    // Empty when unreadable.
    std::filesystem::path executablePath;
    // "us.zoom.xos" for the Zoom client, "us.zoom.<name>" for other programs of its
    // install, this application's own identifier for this process, otherwise none.
    std::optional<std::string> bundleIdentifier;
};

// The running processes of this machine, read from /proc. Stateless and thread-safe.
class ProcApplications {
public:
    // Every process (thread-group leaders; kernel threads and zombies left out), by pid.
    static std::vector<ProcApplication> scan();
    // The same from another proc tree, with `ownPid` taken as this process.
    static std::vector<ProcApplication> scan(const std::filesystem::path& procRoot, int ownPid);

    // Whether an executable name is the Zoom client's own.
    static bool isZoomClientName(const std::string& executableName);
    // The identifier of an executable name alone, without its path: the Zoom client's
    // for its names, none otherwise.
    static std::optional<std::string> bundleIdentifierForName(const std::string& executableName);
};

}  // namespace murmelode
