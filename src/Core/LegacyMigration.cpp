/*
 * Carries settings, API keys and the recordings folder over from earlier installations. migrate()
 * and moveBrenticolleFolder() each return at once when their marker is set, and set it as their
 * last step, so a run cut short is repeated at the next call.
 */
#include "Core/LegacyMigration.h"

#include "Core/Log.h"
#include "Core/SettingsEnums.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>

namespace murmelode {

namespace {
constexpr std::string_view kSaveFolderPath = "saveFolderPath";

// Something is there, a dangling link included.
bool entryExists(const std::filesystem::path& p) {
    // symlink_status looks at the link itself and does not follow it, which is how a dangling link
    // counts as present.
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}
}  // namespace

std::string LegacyMigration::marker(std::string_view domain) { return "migrated:" + std::string(domain); }

void LegacyMigration::migrate(std::string_view domain, DefaultsStore& store, const Keychain& keychain) {
    const auto markerKey = marker(domain);
    if (store.boolean(markerKey)) return;

    if (auto earlier = store.persistentDomain(domain)) {
        for (const auto& [key, value] : *earlier) {
            // object() also sees registered defaults. Were any registered before this runs, their
            // keys would look taken and the earlier values would be skipped.
            if (store.object(key)) continue;
            // Copying a marker from the earlier domain would make a step look done here that never
            // ran.
            if (key.starts_with("migrated")) continue;
            if (value.is_null()) continue;
            store.set(key, value);
        }
    }

    for (auto provider : allCases<TranscriptionProvider>()) {
        if (provider == TranscriptionProvider::apple) continue;
        std::string account = "apikey." + std::string(rawValue(provider));
        // A key of our own, or a keyring that could not say: nothing is overwritten.
        auto own = keychain.lookup(account, keychain.ownService());
        // An outcome that is not ok leaves open whether a key exists, and set() clears the account
        // before adding.
        if (own.value || !own.outcome.ok()) continue;
        if (auto value = keychain.get(account, domain)) keychain.set(*value, account);
    }

    store.set(markerKey, true);
}

void LegacyMigration::moveBrenticolleFolder(DefaultsStore& store, const std::filesystem::path& documents,
                                            const FolderMove& move) {
    if (store.boolean(folderMarker)) return;

    const auto oldFolder = documents / "Brenticolle";
    const auto newFolder = documents / "Murmelode";
    const std::string oldPath = oldFolder.string();
    const std::string newPath = newFolder.string();

    // Compares the exact text, so a folder the user chose elsewhere is left alone. This comes
    // before the move, and a failed move sets the path back.
    if (auto current = store.string(kSaveFolderPath); current && *current == oldPath)
        store.set(kSaveFolderPath, newPath);

    std::error_code ec;
    bool oldExists = std::filesystem::exists(oldFolder, ec);
    // With both folders present neither is touched, and a setting repointed above stays on the new
    // one.
    if (oldExists && !entryExists(newFolder)) {
        if (auto error = move(oldFolder, newFolder)) {
            std::filesystem::filesystem_error failure("cannot move", oldFolder, newFolder, error);
            Log::line("couldn't move " + oldPath + ": " + failure.what());
            store.set(kSaveFolderPath, oldPath);
        }
    }

    store.set(folderMarker, true);
}

std::error_code LegacyMigration::renameWithoutReplacing(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL and ENOSYS mean the flag or the call is not supported, and only they lead to the
    // fallback. Other errors, such as EEXIST for a taken target, go to the caller.
    if (errno != EINVAL && errno != ENOSYS) return std::error_code(errno, std::generic_category());
    // A file system without the flag: check, then rename.
    if (entryExists(to)) return std::make_error_code(std::errc::file_exists);
    // Plain rename can replace an existing empty directory, hence the check before it.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

}  // namespace murmelode
