/*
 * Reads an audio file into memory for upload and looks up typed members in a provider's JSON
 * answer. The JSON helpers share one lookup and report a missing member or a wrong type as none or
 * null instead of throwing, so engines can probe answers of uncertain shape. File errors do throw.
 */
#include "Transcription/CloudEngineSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace murmelode::CloudEngineSupport {

namespace {

// `error` is passed by value, so errno is taken at the call, before unwinding closes the
// descriptor and may change it.
[[noreturn]] void fail(const char* what, const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// The pointer leads into `object` itself, so it and the results of array() and object() last only
// as long as that tree stays alive and unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string readFile(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open file", file, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) fail("cannot read file", file, errno);
    // open() succeeds on a directory when reading only, so the case is caught here with its own
    // reason.
    if (S_ISDIR(info.st_mode)) fail("cannot read file", file, EISDIR);

    std::string bytes;
    // The size is only a hint for the allocation; the loop reads until end of file, whatever fstat
    // said.
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read file", file, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::optional<std::string> string(const nlohmann::json& object, std::string_view name) {
    auto* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> number(const nlohmann::json& object, std::string_view name) {
    auto* value = member(object, name);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

const nlohmann::json* array(const nlohmann::json& object, std::string_view name) {
    auto* value = member(object, name);
    return value && value->is_array() ? value : nullptr;
}

const nlohmann::json* object(const nlohmann::json& object, std::string_view name) {
    auto* value = member(object, name);
    return value && value->is_object() ? value : nullptr;
}

bool isNonEmptyArrayOfObjects(const nlohmann::json* value) {
    // all_of is true for an empty range, hence the separate test for emptiness.
    return value && value->is_array() && !value->empty() &&
           std::all_of(value->begin(), value->end(), [](const nlohmann::json& e) { return e.is_object(); });
}

}  // namespace murmelode::CloudEngineSupport
