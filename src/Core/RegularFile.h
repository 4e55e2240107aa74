#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace murmelode {

// The bytes of a regular file of at most `maxSize` bytes; none for anything else (a
// folder, a pipe, a device, a huge file) or on any error. Never blocks on a pipe.
// `opened`, when given, receives the status of the file that was read (through the
// same descriptor), so a caller can tell later whether it changed.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t maxSize,
                                           std::optional<struct stat>* opened = nullptr);

}  // namespace murmelode
