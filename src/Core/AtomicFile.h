#pragma once

#include <filesystem>
#include <string_view>

namespace murmelode {

// Writes `bytes` to `path` atomically: a unique temporary file in the same folder,
// fsync, rename over the destination, fsync of the folder. The file mode follows
// the umask. The temporary file is removed on failure. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace murmelode
