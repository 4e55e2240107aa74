#pragma once

#include "Core/DefaultsStore.h"
#include "Core/Keychain.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace murmelode {

// Takes over, once per installation, what earlier builds left: the settings of two
// earlier domains, their API keys, and the recordings folder of the earlier name.
// Only the creation of AppSettings runs it, before any default is registered.
class LegacyMigration {
public:
    // The application's former identifier and its identifier under the earlier name.
    static constexpr std::string_view formerBundleId = "app.murmelode.Murmelode";
    static constexpr std::string_view earlierNameBundleId = "com.brenticolle.Brenticolle";
    static constexpr std::string_view folderMarker = "migratedFromBrenticolle";

    // Copies the earlier domain's settings that the store does not hold (never its
    // "migrated…" keys) and its API keys that the own service lacks, then sets the
    // domain's marker.
    static void migrate(std::string_view domain, DefaultsStore& store, const Keychain& keychain);

    // Renames `from` to `to`; gives the error, or none.
    using FolderMove =
        std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

    // Repoints saveFolderPath from Documents/Brenticolle to Documents/Murmelode and
    // renames the folder when only the old one exists; a failed move is logged and
    // leaves the setting on the old folder. Sets its marker in every case.
    static void moveBrenticolleFolder(DefaultsStore& store, const std::filesystem::path& documents,
                                      const FolderMove& move = renameWithoutReplacing);

    // rename(2) that never replaces an existing entry at `to`.
    static std::error_code renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

    static std::string marker(std::string_view domain);
};

}  // namespace murmelode
