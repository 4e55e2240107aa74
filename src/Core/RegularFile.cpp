/*
 * Reads a whole file through one descriptor, checking type and size on that descriptor, so the
 * file checked is the file read.
 */
#include "Core/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace murmelode {

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxSize,
                                           std::optional<struct stat>* opened) {
    // O_NONBLOCK lets the open return at once on a pipe without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= maxSize) {
        // Set before reading, so it can hold a status even when the result is none.
        if (opened) *opened = st;
        std::string bytes;
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        bool ok = true;
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the read before any data arrived, so it is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > maxSize) {  // grew while we read
                ok = false;
                break;
            }
        }
        if (ok) result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

}  // namespace murmelode
