/*
 * Copies a recording's files into a local Google Drive folder in two stages. Planning runs in the
 * caller's thread: it finds the root, from the settings or by looking for mounted Drive folders,
 * and lists the destination and the source files. The file work then runs off the main thread from
 * that plan alone, so later changes to the settings or the record can't affect it. Each file goes
 * to a temporary name first and is renamed into place.
 */
#include "Control/DriveSync.h"

#include "Async/OffMain.h"
#include "Core/Text.h"
#include "Core/Uuid.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

// A non-empty HOME wins, then the user database. With neither the path is empty, and detectedRoots
// then skips the search under the home folder.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// The folder names Google Drive for Desktop gives "My Drive", in the order looked for.
constexpr std::array<std::string_view, 3> myDriveNames{"My Drive", "האחסון שלי", "Mi unidad"};

// Takes its arguments by value because the coroutine can outlive the sync() call that made them.
// Throwing here, inside the coroutine, puts a planning error into the task instead of into the
// caller's call.
Task<void> runPlan(std::optional<DriveSync::Plan> plan, std::exception_ptr error, std::shared_ptr<Executor> executor) {
    if (error) std::rethrow_exception(error);
    if (!plan) throw DriveSync::SyncError::driveNotFound();
    co_await offMain(std::move(executor), [plan = std::move(*plan)] { DriveSync::copyFiles(plan); });
}

void copyOne(const fs::path& source, const fs::path& destination) {
    const fs::path name = source.filename();
    const fs::path target = destination / name;
    // Checked before copying, so a blocked target costs no long copy. symlink_status doesn't
    // follow links: a link to a folder passes, and the rename replaces the link itself, not what
    // it points to.
    if (fs::is_directory(fs::symlink_status(target)))
        throw fs::filesystem_error("cannot replace a folder with a file", target,
                                   std::make_error_code(std::errc::is_a_directory));
    // A hidden name that no other copy can pick, in the same folder so the rename
    // stays on one file system.
    const fs::path temporary =
        destination / ("." + name.string() + ".murmelode-" + Uuid::generate().string() + ".part");
    try {
        // With no options, copy_file fails if the name already exists rather than overwriting it.
        fs::copy_file(source, temporary, fs::copy_options::none);
        fs::rename(temporary, target);
    } catch (...) {
        // The error_code overload doesn't throw on a failed removal, so the caller gets the error
        // that stopped the copy.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace

DriveSync::SyncError DriveSync::SyncError::driveNotFound() {
    return SyncError(Kind::driveNotFound,
                     "Google Drive for Desktop wasn't found. Install it from google.com/drive/download and sign in, "
                     "or choose your Drive folder in Settings.");
}

const std::string& DriveSync::downloadURL() {
    static const std::string url = "https://www.google.com/drive/download/";
    return url;
}

bool DriveSync::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<fs::path> DriveSync::detectedRoots() { return detectedRoots(homeFolder()); }

// A missing CloudStorage folder sets the error code and the loop never runs. A listing that fails
// midway ends the loop but keeps the roots found so far.
std::vector<fs::path> DriveSync::detectedRoots(const fs::path& home) {
    std::vector<fs::path> roots;
    if (!home.empty()) {
        std::error_code ec;
        fs::directory_iterator it(home / "Library" / "CloudStorage", ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path();
            if (!entry.filename().string().starts_with("GoogleDrive")) continue;
            fs::path chosen = entry;
            // The first name that exists wins: an entry holding only "Mi unidad" gives that
            // subfolder, and an entry with none of the names is used itself.
            for (auto name : myDriveNames) {
                std::error_code existsError;
                if (fs::exists(entry / fs::path(std::string(name)), existsError)) {
                    chosen = entry / fs::path(std::string(name));
                    break;
                }
            }
            roots.push_back(chosen);
        }
    }
    std::error_code ec;
    // Added last, so resolvedRoot, which takes the front, picks it only when nothing was found
    // under the home folder.
    const fs::path volume = "/Volumes/GoogleDrive/My Drive";
    if (fs::exists(volume, ec)) roots.push_back(volume);
    return roots;
}

std::optional<fs::path> DriveSync::resolvedRoot(const AppSettings& settings) {
    return resolvedRoot(settings, homeFolder());
}

std::optional<fs::path> DriveSync::resolvedRoot(const AppSettings& settings, const fs::path& home) {
    const std::string path = Text::trimSpacesAndTabs(settings.driveRootPath());
    if (!path.empty()) return fs::path(path);
    auto roots = detectedRoots(home);
    if (roots.empty()) return std::nullopt;
    return roots.front();
}

std::optional<DriveSync::Plan> DriveSync::plan(const Recording& recording, const AppSettings& settings) {
    auto root = resolvedRoot(settings);
    if (!root) return std::nullopt;

    Plan plan;
    plan.destination = *root;
    const std::string subfolder = Text::trimSpacesAndTabs(settings.driveSubfolder());
    // Appended as a path below the root even when it begins with "/".
    if (!subfolder.empty()) plan.destination /= fs::path(subfolder).relative_path();
    // A folder written as "/a/Call/" has an empty last component; its parent path is "/a/Call",
    // which gives the name "Call".
    fs::path folder = recording.folder;
    if (!folder.has_filename()) folder = folder.parent_path();
    // Never the root itself or a folder above it.
    if (!isPlainFileName(folder.filename().string()))
        throw fs::filesystem_error("the recording has no folder of its own", recording.folder,
                                   std::make_error_code(std::errc::invalid_argument));
    plan.destination /= folder.filename();

    // The media name comes from the record, so one that isn't a plain name is left out and can't
    // lead outside the folder. The rest of the plan still stands.
    if (settings.driveIncludeMedia() && recording.mediaFileName && isPlainFileName(*recording.mediaFileName))
        plan.files.push_back(recording.folder / *recording.mediaFileName);
    // Listed without checking that they exist; copyFiles skips those that don't.
    if (settings.driveIncludeTranscript()) {
        plan.files.push_back(recording.folder / "Transcript.md");
        plan.files.push_back(recording.folder / "Transcript.txt");
    }
    return plan;
}

Task<void> DriveSync::sync(const Recording& recording, const AppSettings& settings) {
    return sync(recording, settings, mainExecutor());
}

Task<void> DriveSync::sync(const Recording& recording, const AppSettings& settings,
                           std::shared_ptr<Executor> executor) {
    // Everything is read now; errors reach the caller when it awaits.
    std::optional<Plan> made;
    std::exception_ptr error;
    try {
        made = plan(recording, settings);
    } catch (...) {
        error = std::current_exception();
    }
    return runPlan(std::move(made), error, std::move(executor));
}

// Stops at the first failure, leaving the files already copied in place. The destination is
// created even when the list is empty, and one that already exists is fine.
void DriveSync::copyFiles(const Plan& plan) {
    fs::create_directories(plan.destination);
    for (const auto& source : plan.files) {
        if (!fs::exists(source)) continue;
        copyOne(source, plan.destination);
    }
}

}  // namespace murmelode
