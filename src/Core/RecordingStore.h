#pragma once

#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"
#include "Core/Date.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Core/Trash.h"
#include "Core/Uuid.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace murmelode {

// The library on disk: one folder per recording in the save folder. The only writer of
// "recording.json" and the transcript files, and the holder of the observable list of
// recordings, newest first. Main-thread only; file work is synchronous except the
// moves to the Trash.
class RecordingStore {
public:
    using Clock = std::function<Date()>;

    // `executor` is where awaited deletes resume (the main executor when none is given).
    RecordingStore(std::shared_ptr<AppSettings> settings, std::shared_ptr<Trash> trash, Clock clock = nullptr,
                   std::shared_ptr<Executor> executor = nullptr);
    RecordingStore(const RecordingStore&) = delete;
    RecordingStore& operator=(const RecordingStore&) = delete;

    const std::vector<Recording>& recordings() const { return recordings_.get(); }
    [[nodiscard]] Connection observeRecordings(std::function<void()> slot) {
        return recordings_.observe(std::move(slot));
    }
    Signal<>& recordingsChanged() { return recordings_.changed(); }
    const std::shared_ptr<AppSettings>& settings() const { return settings_; }

    // A new dated folder with its "Source" subfolder and a first record (state recording),
    // put first in the list. Throws std::system_error with a sentence of ours and the
    // system's reason ("Couldn't create the recording folder “…”: Read-only file
    // system"); then nothing is left behind.
    Recording create(RecordingSource source, bool video);
    // Rescans the save folder; observers hear of it only when the list changed.
    void reload();
    // Writes the record's "recording.json" (failures ignored) and puts it into the list:
    // in place when its id is there, else first.
    void save(const Recording& recording);
    // For a change the user waits to see saved (a rename): writes "recording.json" and
    // only then puts the record into the list. Throws std::system_error, the reason in
    // its code (ENOENT when the folder is gone), and then changes nothing.
    void saveChecked(const Recording& recording);
    // Drops the record at once and moves its folder to the Trash in the background; the
    // outcome is ignored.
    void deleteRecording(const Recording& recording);
    // The same, but the task ends when the move has been made and throws its error. The
    // record leaves the list at the call, before the task is awaited.
    [[nodiscard]] Task<void> deleteRecordingAndWait(const Recording& recording);
    std::optional<Recording> recording(const Uuid& id) const;
    // Writes "transcript.json", "Transcript.md" and "Transcript.txt"; each failure skips
    // that file only, and a failed "transcript.json" then throws std::runtime_error.
    // A vanished folder gets nothing and reports nothing. The record is not changed.
    void saveTranscript(const Transcript& transcript, const Recording& recording);
    // The recording's "transcript.json", or none on any failure. Reads the disk each time.
    static std::optional<Transcript> loadTranscript(const Recording& recording);

    struct WriteFailure {
        std::string file;  // "transcript.json", "Transcript.md", "Transcript.txt", or the folder's name
        std::error_code reason;
    };
    // The three transcript files, each written on its own; the failures in order, none
    // when all were written. A folder that is gone gives one failure and no writes. With
    // `renderingsFollowTranscript`, a failed "transcript.json" leaves the renderings as
    // they were, so they never show what the transcript does not hold.
    std::vector<WriteFailure> writeTranscriptFiles(const Transcript& transcript, const Recording& recording,
                                                   bool renderingsFollowTranscript = false);

    // The shared writer and reader of the two JSON files.
    static std::string encode(const Recording& recording) { return encodeRecording(recording); }
    static std::string encode(const Transcript& transcript) { return encodeTranscript(transcript); }
    static std::optional<Recording> decodeRecording(std::string_view text) { return murmelode::decodeRecording(text); }
    static std::optional<Transcript> decodeTranscript(std::string_view text) {
        return murmelode::decodeTranscript(text);
    }

    // saveFolderPath with "~" and "~/…" expanded; empty means the default folder.
    std::filesystem::path saveFolder() const;
    // Whether a folder may go to the Trash: never "/", the save folder, the home folder
    // or a folder that holds one of them.
    bool mayTrash(const std::filesystem::path& folder) const;

    // Reload reads a "recording.json" up to this size, and save writes none larger, so
    // a saved record is always listed again.
    static constexpr std::size_t maxRecordFileSize = 16 << 20;
    static constexpr std::size_t maxTranscriptFileSize = 64 << 20;

private:
    void putIntoList(const Recording& recording);
    static Task<void> moveToTrash(std::shared_ptr<Trash> trash, std::shared_ptr<Executor> executor,
                                  std::filesystem::path folder);

    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<Trash> trash_;
    Clock clock_;
    std::shared_ptr<Executor> executor_;
    Observed<std::vector<Recording>> recordings_;
};

}  // namespace murmelode
