#pragma once

#include <filesystem>

namespace murmelode {

// The user's folders that settings, migration and the library need.
struct UserFolders {
    std::filesystem::path home;       // the user's home folder
    std::filesystem::path documents;  // the user's Documents folder
};

}  // namespace murmelode
