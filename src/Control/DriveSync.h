#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"
#include "Core/Recording.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// Copies a recording's final media file and transcript renderings into the folder
// Google Drive for Desktop mirrors on disk. No state survives between calls.
class DriveSync {
public:
    DriveSync() = delete;

    class SyncError : public std::runtime_error {
    public:
        enum class Kind { driveNotFound };

        static SyncError driveNotFound();

        Kind kind() const { return kind_; }
        bool operator==(const SyncError& other) const { return kind_ == other.kind_; }

    private:
        SyncError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
        Kind kind_;
    };

    // Where Google Drive for Desktop is downloaded from.
    static const std::string& downloadURL();

    // What one copy does: the folder made for the recording and the files copied
    // into it, in order.
    struct Plan {
        std::filesystem::path destination;
        std::vector<std::filesystem::path> files;
        bool operator==(const Plan&) const = default;
    };

    // driveRootPath trimmed of spaces and tabs when not empty (unchecked, unexpanded),
    // else the first detected root.
    static std::optional<std::filesystem::path> resolvedRoot(const AppSettings& settings);
    // The same with the detected roots of `home`.
    static std::optional<std::filesystem::path> resolvedRoot(const AppSettings& settings,
                                                             const std::filesystem::path& home);
    // A Drive folder found on this computer, and the name the "Account" picker gives it.
    struct DetectedRoot {
        std::filesystem::path folder;
        std::string account;
        bool operator==(const DetectedRoot&) const = default;
    };

    // The folders of detectedDrives().
    static std::vector<std::filesystem::path> detectedRoots();
    static std::vector<std::filesystem::path> detectedRoots(const std::filesystem::path& home);
    // The Drive folders under $HOME/Library/CloudStorage in listing order and the
    // mounted volume (each named after the folder that holds it), then the Drive
    // mounts of this system's mount table (each named after itself; see driveMounts).
    // Only the mount table and the rclone configuration are read for the mounts:
    // nothing inside a mount is looked at, so a stalled network file system cannot
    // hold up the caller.
    static std::vector<DetectedRoot> detectedDrives(const std::filesystem::path& home,
                                                    const std::filesystem::path& mountTable = "/proc/self/mountinfo");

    // The mount points of Google Drive clients in a mount table in the format of
    // /proc/self/mountinfo, in its order: rclone mounts ("fuse.rclone") of a remote
    // whose section in `rcloneConfig` (rclone's INI text) says "type = drive", or of
    // an on-the-fly ":drive" remote, and google-drive-ocamlfuse mounts. An encrypted
    // configuration names no remote.
    static std::vector<std::filesystem::path> driveMounts(std::string_view mountTable, std::string_view rcloneConfig);
    // The user's rclone configuration file: $RCLONE_CONFIG; else rclone.conf in the
    // "rclone" folder of $XDG_CONFIG_HOME (~/.config when unset) when it exists; else
    // ~/.rclone.conf.
    static std::filesystem::path rcloneConfigPath(const std::filesystem::path& home);

    // None when no root is found. Reads the settings and the record now. Throws a
    // filesystem error when the record's folder has no plain name of its own.
    static std::optional<Plan> plan(const Recording& recording, const AppSettings& settings);

    // Reads the settings and the record on the calling (main) thread, then copies
    // off it; the returned task completes when the copy is done. Throws
    // SyncError::driveNotFound without touching the disk when there is no root, else
    // the filesystem error of the first failed step.
    static Task<void> sync(const Recording& recording, const AppSettings& settings);
    static Task<void> sync(const Recording& recording, const AppSettings& settings, std::shared_ptr<Executor> executor,
                           CancellationToken cancellation = {});

    // The blocking file work of one copy. Each file replaces its earlier copy by way
    // of a unique temporary file beside it, so a failed copy keeps the earlier one and
    // overlapping copies never write the same file. A directory where a file goes is
    // an error and is left alone. Once `cancellation` fires it stops between two
    // pieces of a file, removes that file's temporary copy and throws CancelledError.
    static void copyFiles(const Plan& plan, const CancellationToken& cancellation = {});

    // A name from a record that may be joined to a folder: one path component, not
    // "." or "..", no NUL.
    static bool isPlainFileName(std::string_view name);
};

}  // namespace murmelode
