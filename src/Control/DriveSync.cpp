/*
 * Works out where a recording's files belong in a Google Drive folder on this machine and copies
 * them there. Control runs from sync to plan, which takes the root from the settings or else from
 * detectedDrives, and then to runPlan, which hands copyFiles to offMain. Detection combines fixed
 * folder locations with the mount table and the rclone configuration, both parsed as text.
 * Planning happens inside the sync call and copying in the returned task, and a failure of either
 * comes out of that task.
 */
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
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

// HOME wins when set and not empty, then the user database. The result is empty when neither gives
// a folder, so callers check for that before joining anything to it.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    // The strings of the entry live in `buffer`; the returned path takes its own copy before the
    // buffer goes away.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// The folder names Google Drive for Desktop gives "My Drive", in the order looked for.
constexpr std::array<std::string_view, 3> myDriveNames{"My Drive", "האחסון שלי", "Mi unidad"};

// Takes everything by value because a coroutine's frame outlives the call that made it; references
// to the caller's objects could dangle by the time it resumes.
Task<void> runPlan(std::optional<DriveSync::Plan> plan, std::exception_ptr error, std::shared_ptr<Executor> executor,
                   CancellationToken cancellation) {
    // Must come before the check of `plan`: a plan that threw also left it empty, and its error
    // would be reported as a missing Drive.
    if (error) std::rethrow_exception(error);
    if (!plan) throw DriveSync::SyncError::driveNotFound();
    cancellation.throwIfCancelled();
    co_await offMain(std::move(executor),
                     [plan = std::move(*plan), cancellation] { DriveSync::copyFiles(plan, cancellation); });
}

// Call it right after the failed system call, since any other call in between may overwrite errno.
[[noreturn]] void throwErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Closes its descriptor on every way out of a scope, exceptions included; -1 means it owns
// nothing. Don't copy one, or the same descriptor gets closed twice.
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
    // O_EXCL makes this fail rather than write into a file that already has the name. The mask
    // keeps the permission bits of st_mode and drops the file type.
    FileDescriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)};
    if (out.fd < 0) throwErrno("cannot create the copy", target);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // Checked before each read, so at most one buffer of 1 MiB is copied after a cancel.
        cancellation.throwIfCancelled();
        ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throwErrno("cannot read the file to copy", source);
        if (got == 0) break;
        // write may take less than it was given. With 1000 bytes read and 600 taken, the next
        // round starts at offset 600 and offers the remaining 400.
        for (ssize_t written = 0; written < got;) {
            ssize_t put = ::write(out.fd, buffer.data() + written, std::size_t(got - written));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) throwErrno("cannot write the copy", target);
            written += put;
        }
    }
    // Closed by hand because close can report a write error that the destructor would swallow. The
    // exchange leaves -1 behind, so the destructor doesn't close it again.
    int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) throwErrno("cannot write the copy", target);
}

// Writes a complete temporary file first and renames it over the target as the last step, so the
// target name shows either the earlier copy or the whole new one.
void copyOne(const fs::path& source, const fs::path& destination, const CancellationToken& cancellation) {
    const fs::path name = source.filename();
    const fs::path target = destination / name;
    // symlink_status doesn't follow links: a link to a folder passes this check, and the rename
    // then replaces the link, not the folder it points to.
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
        // The removal uses an error code so that its own failure, such as a temporary that was
        // never created, can't hide the exception being rethrown.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

// The result is a view into `s`. Stripping \r as well lets lines with Windows endings parse like
// others.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A mount table's field: \ooo octal escapes (the kernel's for space, tab, newline
// and backslash) turned back into their bytes.
std::string unescapedField(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            // Three digits of three bits each: for \040 this is 0<<6 | 4<<3 | 0 = 32, a space. A
            // backslash without three octal digits after it is kept as it stands.
            out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Splits at runs of spaces and yields no empty fields. The views point into `line`, so its text
// must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The remotes of an rclone configuration whose type is drive.
std::set<std::string, std::less<>> driveRemotes(std::string_view config) {
    std::set<std::string, std::less<>> remotes;
    std::string section;
    std::size_t start = 0;
    // Goes on up to and including size(), where the rest is an empty line; `start` then becomes
    // size() + 1 and ends the loop. Text without a final newline still has its last line read.
    while (start <= config.size()) {
        auto end = config.find('\n', start);
        if (end == std::string_view::npos) end = config.size();
        const std::string_view line = trimmed(config.substr(start, end - start));
        start = end + 1;
        // An encrypted file holds no readable section at all.
        if (line.starts_with("RCLONE_ENCRYPT_V")) return {};
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            // Stays in force for the lines below until the next header. An empty header "[]"
            // clears it, and the keys under it are ignored.
            section = std::string(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        const auto equals = line.find('=');
        if (section.empty() || equals == std::string_view::npos) continue;
        // With "[gdrive]" above it, "type = drive" adds "gdrive" to the set; spaces around the
        // equals sign don't matter.
        if (trimmed(line.substr(0, equals)) == "type" && trimmed(line.substr(equals + 1)) == "drive")
            remotes.insert(section);
    }
    return remotes;
}

// For a configured remote, the name is what comes before the first colon or comma: "gdrive:Music"
// looks up "gdrive". A source with neither, or one that starts with either, is no configured
// remote.
bool isRcloneDriveSource(std::string_view source, const std::set<std::string, std::less<>>& remotes) {
    // An on-the-fly remote names its backend: ":drive:" or ":drive,option=value:".
    if (source.starts_with(":drive") && (source.size() == 6 || source[6] == ':' || source[6] == ',')) return true;
    const auto end = source.find_first_of(":,");
    if (end == std::string_view::npos || end == 0) return false;
    return remotes.contains(source.substr(0, end));
}

// Gives empty text when the file can't be opened, which the parsers take as no mounts or no
// remotes. Text past the first 1 MiB is cut off.
std::string readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string text;
    // A configuration or a mount table, never large; a bound keeps an odd file harmless.
    text.resize(1 << 20);
    // Reads up to the bound without asking for the size first, because files under /proc report a
    // size of 0. gcount then says how much really came.
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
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

// Guards names that get joined to a folder: a slash or ".." could lead out of it, and a NUL would
// end the path early in system calls.
bool DriveSync::isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<fs::path> DriveSync::detectedRoots() { return detectedRoots(homeFolder()); }

std::vector<fs::path> DriveSync::detectedRoots(const fs::path& home) {
    std::vector<fs::path> roots;
    for (auto& drive : detectedDrives(home)) roots.push_back(std::move(drive.folder));
    return roots;
}

std::vector<DriveSync::DetectedRoot> DriveSync::detectedDrives(const fs::path& home, const fs::path& mountTable) {
    std::vector<DetectedRoot> roots;
    // Keeps the first entry for a folder and drops later ones, so the order of the searches below
    // decides both the order of the list and the account name.
    auto add = [&roots](fs::path folder, std::string account) {
        for (const auto& known : roots)
            if (known.folder == folder) return;
        roots.push_back({std::move(folder), std::move(account)});
    };
    if (!home.empty()) {
        std::error_code ec;
        fs::directory_iterator it(home / "Library" / "CloudStorage", ec);
        // A missing CloudStorage folder sets `ec` and the loop never starts; an error while
        // listing ends it but keeps what was found.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path();
            if (!entry.filename().string().starts_with("GoogleDrive")) continue;
            // Falls back to the entry itself when none of the known names exists in it.
            fs::path chosen = entry;
            for (auto name : myDriveNames) {
                std::error_code existsError;
                if (fs::exists(entry / fs::path(std::string(name)), existsError)) {
                    chosen = entry / fs::path(std::string(name));
                    break;
                }
            }
            add(chosen, chosen.parent_path().filename().string());
        }
    }
    std::error_code ec;
    const fs::path volume = "/Volumes/GoogleDrive/My Drive";
    if (fs::exists(volume, ec)) add(volume, volume.parent_path().filename().string());

    // Linux clients mount the Drive: the mount table says where.
    const std::string mounts = readSmallFile(mountTable);
    // Both mount types that driveMounts accepts begin with "fuse.", so a table without it needs no
    // parsing. The configuration is read only for rclone mounts, the one kind whose source must be
    // looked up.
    if (mounts.find("fuse.") != std::string::npos) {
        const std::string config =
            mounts.find(" fuse.rclone ") != std::string::npos ? readSmallFile(rcloneConfigPath(home)) : std::string();
        for (auto& mount : driveMounts(mounts, config)) {
            // The name has to be taken before `mount` is moved from on the next line.
            std::string account = mount.filename().string();
            add(std::move(mount), std::move(account));
        }
    }
    return roots;
}

std::vector<fs::path> DriveSync::driveMounts(std::string_view mountTable, std::string_view rcloneConfig) {
    const auto remotes = driveRemotes(rcloneConfig);
    std::vector<fs::path> out;
    std::size_t start = 0;
    while (start < mountTable.size()) {
        auto end = mountTable.find('\n', start);
        if (end == std::string_view::npos) end = mountTable.size();
        // Split before unescaping: a space inside a mount point is still \040 here and can't break
        // the field in two.
        const auto line = fields(mountTable.substr(start, end - start));
        start = end + 1;
        // id, parent, major:minor, root, mount point, options, optional fields…, "-", type, source, …
        std::size_t separator = 6;
        while (separator < line.size() && line[separator] != "-") ++separator;
        // Skips lines without a separator or without a type and source after it. In "36 25 0:48 /
        // /mnt/d rw shared:1 - fuse.rclone gdrive: rw" the separator is field 7, the type field 8
        // and the source field 9.
        if (separator + 2 >= line.size()) continue;
        const std::string_view type = line[separator + 1];
        const std::string source = unescapedField(line[separator + 2]);
        const bool drive =
            (type == "fuse.rclone" && isRcloneDriveSource(source, remotes)) || type == "fuse.google-drive-ocamlfuse";
        if (!drive) continue;
        const fs::path mountPoint = unescapedField(line[4]);
        if (mountPoint.is_absolute()) out.push_back(mountPoint);
    }
    return out;
}

// Only the file under the configuration folder is checked for existence. The other results may
// name a missing file, which readSmallFile turns into empty text.
fs::path DriveSync::rcloneConfigPath(const fs::path& home) {
    if (const char* explicitFile = std::getenv("RCLONE_CONFIG"); explicitFile && *explicitFile) return explicitFile;
    fs::path configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        configHome = xdg;
    else if (!home.empty())
        configHome = home / ".config";
    if (!configHome.empty()) {
        const fs::path file = configHome / "rclone" / "rclone.conf";
        std::error_code ec;
        if (fs::exists(file, ec)) return file;
    }
    return home.empty() ? fs::path() : home / ".rclone.conf";
}

std::optional<fs::path> DriveSync::resolvedRoot(const AppSettings& settings) {
    return resolvedRoot(settings, homeFolder());
}

// A path from the settings wins without any detection, so nothing is searched on disk. Otherwise
// the order of detectedDrives decides, and its first entry is taken.
std::optional<fs::path> DriveSync::resolvedRoot(const AppSettings& settings, const fs::path& home) {
    const std::string path = Text::trimSpacesAndTabs(settings.driveRootPath());
    if (!path.empty()) return fs::path(path);
    auto roots = detectedRoots(home);
    if (roots.empty()) return std::nullopt;
    return roots.front();
}

// Builds paths without checking that the files exist; copyFiles skips those that don't. Root "/d",
// subfolder "/Rec" and record folder "/lib/abc" give the destination "/d/Rec/abc".
std::optional<DriveSync::Plan> DriveSync::plan(const Recording& recording, const AppSettings& settings) {
    auto root = resolvedRoot(settings);
    if (!root) return std::nullopt;

    Plan plan;
    plan.destination = *root;
    const std::string subfolder = Text::trimSpacesAndTabs(settings.driveSubfolder());
    // Appended as a path below the root even when it begins with "/".
    if (!subfolder.empty()) plan.destination /= fs::path(subfolder).relative_path();
    fs::path folder = recording.folder;
    // A path with a trailing slash, such as "/lib/abc/", has an empty file name; its parent path
    // is "/lib/abc", which has the name wanted.
    if (!folder.has_filename()) folder = folder.parent_path();
    // Never the root itself or a folder above it.
    if (!isPlainFileName(folder.filename().string()))
        throw fs::filesystem_error("the recording has no folder of its own", recording.folder,
                                   std::make_error_code(std::errc::invalid_argument));
    plan.destination /= folder.filename();

    // A media name that isn't plain is left out without an error, unlike a bad folder name, which
    // throws above.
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

// Not a coroutine itself, so its body runs during the call, while the references are sure to be
// valid. Only the finished plan or the caught error goes on to runPlan.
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

// Files are replaced one at a time, not as a set: when a later one fails or is cancelled, those
// already renamed into place stay.
void DriveSync::copyFiles(const Plan& plan, const CancellationToken& cancellation) {
    // An existing folder is no error here, which lets a recording be copied again.
    fs::create_directories(plan.destination);
    for (const auto& source : plan.files) {
        cancellation.throwIfCancelled();
        // The plan may list a file the recording doesn't have, such as a transcript; any earlier
        // copy of it in the destination is left as it is.
        if (!fs::exists(source)) continue;
        copyOne(source, plan.destination, cancellation);
    }
}

}  // namespace murmelode
