#pragma once

#include <filesystem>

namespace murmelode {

// Moves files and folders to the user's Trash. Never deletes anything for good: an item
// that cannot be moved stays where it is and the call throws. Thread-safe; may block.
class Trash {
public:
    virtual ~Trash() = default;
    virtual void moveToTrash(const std::filesystem::path& item) = 0;
};

}  // namespace murmelode
