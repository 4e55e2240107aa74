/*
 * Moves an item into a trash folder by renaming it, with a small info file that records its old
 * path and the deletion time. The home trash is used when it is on the item's device; otherwise a
 * per-user folder at the top of the item's mount is used, because a rename can't cross file
 * systems. The info file is created first and reserves the name, then the item is moved. If the
 * move fails the info file is removed again, and a name already taken leads to the next number.
 * Failures are reported as exceptions.
 */
#include "Platform/Linux/FreedesktopTrash.h"

#include "Platform/Linux/XdgDirectories.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Uses lstat so that a link is described itself, and a dangling link still counts as present. On
// failure errno is left for the caller to report.
std::optional<struct stat> lstatOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// The device of the nearest existing folder at or above `p`.
dev_t deviceOfNearest(fs::path p) {
    // The home trash may not exist yet, so this climbs until a folder can be read; new folders
    // made below it will be on that device.
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_relative_path()) return 0;
        p = p.parent_path();
    }
}

// Creates a folder chain; the folders it makes get `mode`.
void makeFolders(const fs::path& p, mode_t mode) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "Not a folder: " + p.string());
        return;
    }
    if (p.has_relative_path() && p.parent_path() != p) makeFolders(p.parent_path(), mode);
    // EEXIST is accepted because another process may have created the folder since the stat above.
    if (::mkdir(p.c_str(), mode) != 0 && errno != EEXIST) fail(errno, "Couldn't create " + p.string());
}

// The top folder of the mount that holds `p` (p's parent chain on the same device).
fs::path mountTop(const fs::path& p, dev_t device) {
    fs::path top = p;
    // For /mnt/usb/docs/a.txt, where /mnt is on another device, the climb stops at /mnt/usb.
    while (top.has_relative_path()) {
        auto parent = top.parent_path();
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        top = parent;
    }
    return top;
}

// Compares whole path components, so /a/b is a prefix of /a/b/c but not of /a/bc. A path is a
// prefix of itself, and an empty path is a prefix of any.
bool isPrefixOf(const fs::path& ancestor, const fs::path& p) {
    auto a = ancestor.begin(), b = p.begin();
    for (; a != ancestor.end(); ++a, ++b) {
        if (b == p.end() || *a != *b) return false;
    }
    return true;
}

std::string deletionDate(std::chrono::system_clock::time_point t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // One write may take just part of the text, so the loop goes on from where it stopped, and
        // a call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int renameNoReplace(const fs::path& from, const fs::path& to) {
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // EINVAL is what a file system without support for the no-replace flag returns. Plain rename
    // would replace an existing file, so the target is looked up first and errno set by hand to
    // give the caller the same answer.
    if (rc != 0 && errno == EINVAL) {
        if (lstatOf(to)) {
            errno = EEXIST;
            return -1;
        }
        rc = ::rename(from.c_str(), to.c_str());
    }
    return rc;
}

struct TrashLocation {
    fs::path folder;    // holds files/ and info/
    fs::path pathBase;  // Path= is relative to this, or absolute when empty
};

}  // namespace

FreedesktopTrash::FreedesktopTrash(fs::path homeTrash, Clock clock)
    : homeTrash_(std::move(homeTrash)), clock_(clock ? std::move(clock) : Clock(std::chrono::system_clock::now)) {}

fs::path FreedesktopTrash::defaultHomeTrash() { return Xdg::dataHome() / "Trash"; }

// Works on bytes, so a space becomes %20 and a UTF-8 é becomes %C3%A9. Slashes stay as they are to
// keep the path's structure. The unsigned type keeps c >> 4 within 0 to 15.
std::string FreedesktopTrash::escapePath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void FreedesktopTrash::moveToTrash(const fs::path& given) {
    std::error_code ec;
    fs::path item = fs::absolute(given, ec).lexically_normal();
    if (ec) fail(ec.value(), "Couldn't resolve " + given.string());
    while (item.has_relative_path() && item.filename().empty()) item = item.parent_path();  // trailing slash
    if (!item.has_relative_path()) throw std::invalid_argument("Won't move the root folder to the Trash");
    // The item itself may be a link; the folders above it are taken as they resolve.
    item = fs::weakly_canonical(item.parent_path(), ec) / item.filename();
    if (ec) fail(ec.value(), "Couldn't resolve " + given.string());

    auto itemStat = lstatOf(item);
    if (!itemStat) fail(errno, "Couldn't find " + item.string());

    fs::path homeTrash = fs::absolute(homeTrash_, ec).lexically_normal();
    // The first test is for the trash itself or a folder above it, the second for an item already
    // inside. The second resolves links in the trash path because the item's parent folders are
    // resolved too. If that fails the path is empty, which counts as a prefix, so the move is
    // refused.
    if (isPrefixOf(item, homeTrash) || isPrefixOf(fs::weakly_canonical(homeTrash, ec), item))
        throw std::invalid_argument("Won't move the Trash into itself: " + item.string());

    TrashLocation location;
    if (deviceOfNearest(homeTrash) == itemStat->st_dev) {
        makeFolders(homeTrash, 0700);
        location.folder = homeTrash;
    } else {
        fs::path top = mountTop(item, itemStat->st_dev);
        const std::string uid = std::to_string(::getuid());
        auto shared = lstatOf(top / ".Trash");
        std::optional<fs::path> chosen;
        // A shared .Trash must be a real folder, not a link, and have the sticky bit, which keeps
        // users from removing each other's entries.
        if (shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX)) {
            auto own = top / ".Trash" / uid;
            // For user 1000 this is .Trash/1000. EEXIST doesn't tell what is there, so the lstat
            // below checks for a real folder owned by this user; otherwise .Trash-1000 is tried.
            if (::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) {
                auto st = lstatOf(own);
                if (st && S_ISDIR(st->st_mode) && st->st_uid == ::getuid()) chosen = own;
            }
        }
        if (!chosen) {
            auto own = top / (".Trash-" + uid);
            if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "Couldn't create " + own.string());
            auto st = lstatOf(own);
            if (!st || !S_ISDIR(st->st_mode) || st->st_uid != ::getuid())
                fail(EPERM, "Not a usable trash folder: " + own.string());
            chosen = own;
        }
        location.folder = *chosen;
        location.pathBase = top;
    }
    const fs::path files = location.folder / "files";
    const fs::path info = location.folder / "info";
    makeFolders(files, 0700);
    makeFolders(info, 0700);

    std::string originalPath = item.string();
    // On other mounts the path is kept relative to the top, as in docs/a.txt, so it still holds
    // when the volume is mounted elsewhere.
    if (!location.pathBase.empty()) originalPath = item.lexically_relative(location.pathBase).string();
    const std::string content =
        "[Trash Info]\nPath=" + escapePath(originalPath) + "\nDeletionDate=" + deletionDate(clock_()) + "\n";

    const std::string base = item.filename().string();
    // Names run a.txt, a.txt.2, a.txt.3 and so on until one is free in both info/ and files/.
    for (int n = 1; n < 100000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const fs::path infoFile = info / (name + ".trashinfo");
        // O_EXCL makes the creation fail if the file exists, so two processes can't reserve the
        // same name.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            fail(errno, "Couldn't write " + infoFile.string());
        }
        // The info is flushed to disk before the item moves, so the record of its old place comes
        // first.
        bool written = writeAll(fd, content) && ::fsync(fd) == 0;
        // Saved at once, as close and unlink can change errno. A close error replaces it just when
        // the writing itself succeeded.
        int savedErrno = errno;
        if (::close(fd) != 0 && written) {
            written = false;
            savedErrno = errno;
        }
        if (!written) {
            ::unlink(infoFile.c_str());
            fail(savedErrno, "Couldn't write " + infoFile.string());
        }
        // Rename acts on a link itself and not on its target, so the target stays where it is.
        if (renameNoReplace(item, files / name) == 0) return;
        int moveErrno = errno;
        ::unlink(infoFile.c_str());
        if (moveErrno == EEXIST || moveErrno == ENOTEMPTY) continue;  // a stray entry in files/
        fail(moveErrno, "Couldn't move " + item.string() + " to the Trash");
    }
    fail(EEXIST, "No free name in the Trash for " + item.string());
}

}  // namespace murmelode
