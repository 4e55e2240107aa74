/*
 * Fills a hidden temporary file and renames it over the destination, so a reader opening the path
 * finds either the old content or the new. Mode, bytes and fsync all come before the rename that
 * makes them visible. Failure paths restore errno after tidying up, because fail() builds its
 * exception from it.
 */
#include "Core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace murmelode {

namespace {
mode_t currentUmask() {
    // umask can only be read by setting it; done once, before threads write files.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}
}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    auto dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // Same folder, because rename cannot cross file systems; notes.txt gives .notes.txt.XXXXXX,
    // whose X's mkstemp replaces in place.
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) fail("Couldn't create a temporary file for", path);
    auto cleanup = [&] {
        int saved = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        errno = saved;
    };
    // mkstemp creates the file private to its owner, so the usual mode is applied here: umask 022
    // gives 0644.
    if (::fchmod(fd, 0666 & ~currentUmask()) != 0) {
        cleanup();
        fail("Couldn't set the mode of", path);
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            cleanup();
            fail("Couldn't write", path);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        cleanup();
        fail("Couldn't write", path);
    }
    // The descriptor must not be closed a second time, so this path only unlinks instead of
    // calling cleanup().
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        fail("Couldn't write", path);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        fail("Couldn't replace", path);
    }
    // Best effort: the new content is already in place, so a failure here is not reported.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace murmelode
