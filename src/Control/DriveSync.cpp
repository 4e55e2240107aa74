#include "Control/DriveSync.h"

#include "Async/OffMain.h"
#include "Core/Text.h"
#include "Core/Uuid.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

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

Task<void> runPlan(std::optional<DriveSync::Plan> plan, std::exception_ptr error, std::shared_ptr<Executor> executor,
                   CancellationToken cancellation) {
    if (error) std::rethrow_exception(error);
    if (!plan) throw DriveSync::SyncError::driveNotFound();
    cancellation.throwIfCancelled();
    co_await offMain(std::move(executor),
                     [plan = std::move(*plan), cancellation] { DriveSync::copyFiles(plan, cancellation); });
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A whole-file copy in pieces, so a cancel is noticed within one piece. The new
// file gets the source's permission bits, as a plain copy would.
void copyContents(const fs::path& source, const fs::path& target, const CancellationToken& cancellation) {
    FileDescriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throwErrno("cannot open the file to copy", source);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throwErrno("cannot read the file to copy", source);
    FileDescriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)};
    if (out.fd < 0) throwErrno("cannot create the copy", target);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        cancellation.throwIfCancelled();
        ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwErrno("cannot read the file to copy", source);
        if (got == 0) break;
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(out.fd, buffer.data() + written, std::size_t(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throwErrno("cannot write the copy", target);
            written += put;
        }
    }
    int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) throwErrno("cannot write the copy", target);
}

void copyOne(const fs::path& source, const fs::path& destination, const CancellationToken& cancellation) {
    const fs::path name = source.filename();
    const fs::path target = destination / name;
    if (fs::is_directory(fs::symlink_status(target)))
        throw fs::filesystem_error("cannot replace a folder with a file", target,
                                   std::make_error_code(std::errc::is_a_directory));
    // A hidden name that no other copy can pick, in the same folder so the rename
    // stays on one file system.
    const fs::path temporary =
        destination / ("." + name.string() + ".murmelode-" + Uuid::generate().string() + ".part");
    try {
        copyContents(source, temporary, cancellation);
        // The last chance to keep the earlier copy.
        cancellation.throwIfCancelled();
        fs::rename(temporary, target);
    } catch (...) {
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

std::vector<fs::path> DriveSync::detectedRoots(const fs::path& home) {
    std::vector<fs::path> roots;
    if (!home.empty()) {
        std::error_code ec;
        fs::directory_iterator it(home / "Library" / "CloudStorage", ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path();
            if (!entry.filename().string().starts_with("GoogleDrive")) continue;
            fs::path chosen = entry;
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
    fs::path folder = recording.folder;
    if (!folder.has_filename()) folder = folder.parent_path();
    // Never the root itself or a folder above it.
    if (!isPlainFileName(folder.filename().string()))
        throw fs::filesystem_error("the recording has no folder of its own", recording.folder,
                                   std::make_error_code(std::errc::invalid_argument));
    plan.destination /= folder.filename();

    if (settings.driveIncludeMedia() && recording.mediaFileName && isPlainFileName(*recording.mediaFileName))
        plan.files.push_back(recording.folder / *recording.mediaFileName);
    if (settings.driveIncludeTranscript()) {
        plan.files.push_back(recording.folder / "Transcript.md");
        plan.files.push_back(recording.folder / "Transcript.txt");
    }
    return plan;
}

Task<void> DriveSync::sync(const Recording& recording, const AppSettings& settings) {
    return sync(recording, settings, mainExecutor());
}

Task<void> DriveSync::sync(const Recording& recording, const AppSettings& settings, std::shared_ptr<Executor> executor,
                           CancellationToken cancellation) {
    // Everything is read now; errors reach the caller when it awaits.
    std::optional<Plan> made;
    std::exception_ptr error;
    try {
        made = plan(recording, settings);
    } catch (...) {
        error = std::current_exception();
    }
    return runPlan(std::move(made), error, std::move(executor), std::move(cancellation));
}

void DriveSync::copyFiles(const Plan& plan, const CancellationToken& cancellation) {
    fs::create_directories(plan.destination);
    for (const auto& source : plan.files) {
        cancellation.throwIfCancelled();
        if (!fs::exists(source)) continue;
        copyOne(source, plan.destination, cancellation);
    }
}

}  // namespace murmelode
