#pragma once

#include "Core/Trash.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace murmelode {

// The freedesktop.org Trash: items on the home trash's file system go to the home trash
// ($XDG_DATA_HOME/Trash), others to their volume's $topdir/.Trash/$uid (when that is a
// sticky, non-link folder) or $topdir/.Trash-$uid. Each item gets a .trashinfo with its
// original path and deletion time, reserved before the item is moved. Stateless.
class FreedesktopTrash final : public Trash {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit FreedesktopTrash(std::filesystem::path homeTrash = defaultHomeTrash(), Clock clock = nullptr);

    // Throws std::system_error (or std::invalid_argument for "/" and the trash itself).
    void moveToTrash(const std::filesystem::path& item) override;

    static std::filesystem::path defaultHomeTrash();
    // Percent-encodes every byte but the unreserved ones and "/".
    static std::string escapePath(std::string_view path);

private:
    std::filesystem::path homeTrash_;
    Clock clock_;
};

}  // namespace murmelode
