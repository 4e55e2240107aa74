/*
 * Walks the numbered folders of a proc tree and gives each process it can name an entry, some with
 * an application identifier. scan() gathers all entries first, then learns the Zoom install
 * folders from the running client, and only then hands out identifiers, because a helper may have
 * a lower pid than the client. Processes can vanish during the walk, so one that cannot be read is
 * left out.
 */
#include "Platform/Linux/ProcApplications.h"

#include "BuildInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>

namespace murmelode {

namespace {

constexpr const char* zoomClientIdentifier = "us.zoom.xos";

std::optional<int> parsePid(const std::string& name) {
    // Nine digits at most keep the sum below within an int: 999999999 fits. "1234" gives 1234,
    // while "self" and "0" give none.
    if (name.empty() || name.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? std::optional(value) : std::nullopt;
}

struct Entry {
    int pid;
    std::string name;
    std::filesystem::path path;
};

// Reads one process; none for kernel threads, zombies and processes that are gone.
std::optional<Entry> readEntry(const std::filesystem::path& dir, int pid) {
    Entry entry{pid, {}, {}};
    std::error_code ec;
    auto target = std::filesystem::read_symlink(dir / "exe", ec);
    if (!ec) {
        auto text = target.string();
        // A replaced or removed executable still names its process.
        constexpr std::string_view deleted = " (deleted)";
        // Otherwise "/opt/zoom/zoom (deleted)" would be named "zoom (deleted)" and miss the client
        // check.
        if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
        entry.path = text;
        entry.name = entry.path.filename().string();
        if (!entry.name.empty()) return entry;
    }
    // No executable: a kernel thread or a zombie, unless access was refused.
    if (ec && ec.value() != EACCES && ec.value() != EPERM) return std::nullopt;
    // The short name stays readable when the link is refused, but the kernel cuts it to 15
    // characters. The path stays empty, so such a process can be matched by name or pid but not by
    // install folder.
    std::ifstream comm(dir / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
    entry.path.clear();
    entry.name = name;
    return entry;
}

// A shared program folder never counts as the Zoom install.
bool isSharedBinaryFolder(const std::filesystem::path& folder) {
    // If "/usr/bin" counted as the install, every program in it would get a "us.zoom." identifier.
    auto leaf = folder.filename().string();
    return folder.empty() || folder == folder.root_path() || leaf == "bin" || leaf == "sbin";
}

}  // namespace

bool ProcApplications::isZoomClientName(const std::string& executableName) {
    return executableName == "zoom" || executableName == "zoom.real";
}

std::optional<std::string> ProcApplications::bundleIdentifierForName(const std::string& executableName) {
    if (isZoomClientName(executableName)) return std::string(zoomClientIdentifier);
    return std::nullopt;
}

std::vector<ProcApplication> ProcApplications::scan() { return scan("/proc", static_cast<int>(getpid())); }

std::vector<ProcApplication> ProcApplications::scan(const std::filesystem::path& procRoot, int ownPid) {
    std::vector<Entry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(procRoot, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto pid = parsePid(it->path().filename().string());
        if (!pid) continue;
        if (auto entry = readEntry(it->path(), *pid)) entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });

    // The Zoom install: the folders the running client was started from.
    std::set<std::filesystem::path> zoomFolders;
    // A client at "/opt/zoom/zoom" adds "/opt/zoom", so "/opt/zoom/helper" becomes
    // "us.zoom.helper" below. With no client running the set is empty and helpers get no
    // identifier.
    for (const auto& e : entries) {
        if (isZoomClientName(e.name) && !e.path.empty() && !isSharedBinaryFolder(e.path.parent_path())) {
            zoomFolders.insert(e.path.parent_path());
        }
    }

    std::vector<ProcApplication> apps;
    apps.reserve(entries.size());
    for (auto& e : entries) {
        ProcApplication app;
        app.pid = e.pid;
        app.executableName = e.name;
        app.executablePath = e.path;
        // Tested first, so this process keeps its own identifier whatever its name or folder.
        if (e.pid == ownPid) {
            app.bundleIdentifier = std::string(MURMELODE_BUNDLE_ID);
        } else if (isZoomClientName(e.name)) {
            app.bundleIdentifier = std::string(zoomClientIdentifier);
        } else if (!e.path.empty() && zoomFolders.contains(e.path.parent_path())) {
            // The parent folder must match exactly; a program in a subfolder of the install gets
            // none.
            app.bundleIdentifier = "us.zoom." + e.name;
        }
        apps.push_back(std::move(app));
    }
    return apps;
}

}  // namespace murmelode
