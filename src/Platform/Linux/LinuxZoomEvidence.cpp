/*
 * Joins three live sources into the lists a Zoom monitor asks for: processes from /proc, record
 * streams from the sound server and windows from the X server. Processes are scanned afresh
 * whenever they are needed. Streams are matched to processes by pid, so both lists carry the same
 * identifiers.
 */
#include "Platform/Linux/LinuxZoomEvidence.h"

#include "Platform/Linux/ProcApplications.h"

#include <map>

namespace murmelode {

LinuxZoomEvidence::LinuxZoomEvidence(std::chrono::milliseconds timeout) : streams_(timeout), windows_(timeout) {}

std::vector<RunningApplication> LinuxZoomEvidence::listApplications() {
    std::vector<RunningApplication> out;
    for (auto& app : ProcApplications::scan()) out.push_back({app.pid, std::move(app.bundleIdentifier)});
    return out;
}

std::vector<RunningApplication> LinuxZoomEvidence::runningApplications() { return listApplications(); }

std::vector<AudioInputProcess> LinuxZoomEvidence::audioInputProcesses() {
    auto streams = streams_.list();
    // With no record streams there is nothing to match, so the /proc scan is skipped.
    if (streams.empty()) return {};
    std::map<int, std::optional<std::string>> byPid;
    for (auto& app : ProcApplications::scan()) byPid[app.pid] = std::move(app.bundleIdentifier);
    std::vector<AudioInputProcess> out;
    for (const auto& stream : streams) {
        AudioInputProcess process;
        // A pid found in the scan decides even when its identifier is empty; a stream without a
        // pid, or with one the scan lacks, ends at end().
        auto it = stream.pid ? byPid.find(*stream.pid) : byPid.end();
        // A client in another pid namespace (a sandbox) is known by its binary's name alone.
        process.bundleIdentifier =
            it != byPid.end() ? it->second : ProcApplications::bundleIdentifierForName(stream.processBinary);
        process.isRunningInput = !stream.corked;
        out.push_back(std::move(process));
    }
    return out;
}

std::vector<OnScreenWindow> LinuxZoomEvidence::onScreenWindows() {
    std::vector<OnScreenWindow> out;
    for (auto& w : windows_.windows()) {
        if (w.onScreen) out.push_back({w.pid, std::move(w.title)});
    }
    return out;
}

}  // namespace murmelode
