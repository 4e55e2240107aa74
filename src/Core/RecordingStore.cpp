/*
 * Keeps recording folders on disk and an in-memory list of their records in step. Reload rebuilds
 * the whole list from the folders found, while create, save and saveChecked write a record file
 * first and then update the list through putIntoList. Deleting goes the other way: the record
 * leaves the list at once and the folder follows in a background task, provided mayTrash agrees.
 * Transcripts bypass the list and are written to and read from the recording's folder directly.
 * The save folder is worked out from the settings on each use, so a changed setting counts from
 * the next call.
 */
#include "Core/RecordingStore.h"

#include "Async/OffMain.h"
#include "Async/ParallelFor.h"
#include "Async/Spawn.h"
#include "Core/AtomicFile.h"
#include "Core/Formatters.h"
#include "Core/Log.h"
#include "Core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordFile = "recording.json";
constexpr const char* kTranscriptFile = "transcript.json";

// A folder the store may write into: set, and an existing folder. Never created here.
bool isWritableRecordFolder(const fs::path& folder) {
    // "/" is the folder of a freshly decoded or default record that no store has placed yet;
    // without this test its files would land in the root, which is an existing folder.
    if (folder.empty() || folder == "/") return false;
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// The store's own sentence, quoting the path, with the system's reason after it.
[[noreturn]] void fail(std::error_code reason, std::string_view what, const fs::path& path) {
    // system_error appends ": " and the reason's message to this text, so the sentence must end
    // without punctuation.
    throw std::system_error(reason, std::string(what) + " \u201C" + path.string() + "\u201D");
}

// The record as "recording.json", or none when reload could not read it back.
std::optional<std::string> recordFileText(const Recording& recording) {
    // Encoding may throw, for example on an infinite duration; none stands only for a text over 16
    // << 20 = 16,777,216 bytes. A text of exactly that size still passes.
    std::string text = RecordingStore::encode(recording);
    if (text.size() > RecordingStore::maxRecordFileSize) return std::nullopt;
    return text;
}

// The write's failure, if any: the system's reason, or EINVAL for content that
// could not be encoded.
template <typename Content>
std::optional<std::error_code> writeReporting(const fs::path& file, Content content) {
    // The content is produced inside the try, so an encoding error is reported like a write error.
    // The system_error handler must come first: it derives from std::exception, and the general
    // handler would swallow its code.
    try {
        writeFileAtomically(file, content());
        return std::nullopt;
    } catch (const std::system_error& e) {
        return e.code();
    } catch (const std::exception&) {
        return std::make_error_code(std::errc::invalid_argument);
    }
}

// Absolute and normalised, without a trailing separator.
fs::path normalised(const fs::path& p) {
    // Works on the text alone and leaves links unresolved: "/a/b/../c/" becomes "/a/c/", whose
    // empty filename then gives "/a/c". The has_relative_path test leaves "/" as it is.
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) absolute = p;
    absolute = absolute.lexically_normal();
    if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
    return absolute;
}

// Compares whole path components, not characters: "/home/al" holds "/home/al/x" but not
// "/home/alice". Equal paths count as holding.
bool holdsOrIs(const fs::path& ancestor, const fs::path& p) {
    auto a = ancestor.begin(), b = p.begin();
    for (; a != ancestor.end(); ++a, ++b)
        if (b == p.end() || *a != *b) return false;
    return true;
}

}  // namespace

// A missing clock is replaced here by the system clock, but a missing executor stays null and is
// replaced by the main executor at each use.
RecordingStore::RecordingStore(std::shared_ptr<AppSettings> settings, std::shared_ptr<Trash> trash, Clock clock,
                               std::shared_ptr<Executor> executor)
    : settings_(std::move(settings)),
      trash_(std::move(trash)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      executor_(std::move(executor)) {
    if (!settings_) throw std::invalid_argument("RecordingStore needs the settings");
    if (!trash_) throw std::invalid_argument("RecordingStore needs a trash");
}

// With home "/home/a", "~/Rec" gives "/home/a/Rec". The slash is cut off along with the tilde
// because appending an absolute path would replace the home folder instead of extending it. Other
// forms, such as "~bob/Rec", pass through unexpanded.
fs::path RecordingStore::saveFolder() const {
    const std::string& text = settings_->saveFolderPath();
    if (text.empty()) return settings_->defaultSaveFolderPath();
    if (text == "~") return settings_->folders().home;
    if (text.starts_with("~/")) return settings_->folders().home / text.substr(2);
    return text;
}

// Compares each pair twice, as written and with links resolved, so a link leading to a kept folder
// is refused too. With the save folder "/home/a/Rec", both "/home/a" and "/home/a/Rec" are
// refused, while "/home/a/Rec/x" is allowed.
bool RecordingStore::mayTrash(const fs::path& folder) const {
    if (folder.empty()) return false;
    const fs::path item = normalised(folder);
    if (!item.has_relative_path()) return false;  // the root
    std::error_code ec;
    const fs::path canonicalItem = fs::weakly_canonical(item, ec);
    for (const fs::path& keep : {saveFolder(), settings_->folders().home}) {
        if (keep.empty()) continue;
        const fs::path k = normalised(keep);
        if (holdsOrIs(item, k)) return false;
        std::error_code kec;
        const fs::path canonicalKeep = fs::weakly_canonical(k, kec);
        if (!ec && !kec && holdsOrIs(canonicalItem, canonicalKeep)) return false;
    }
    // Catches a path that looks harmless as written but resolves to the root.
    if (!ec && !canonicalItem.has_relative_path()) return false;
    return true;
}

Recording RecordingStore::create(RecordingSource source, bool video) {
    // Read once, so the folder name, the title and startedAt all describe the same moment.
    const Date start = clock_();
    const fs::path library = saveFolder();
    std::error_code libraryError;
    fs::create_directories(library, libraryError);
    if (libraryError) fail(libraryError, "Couldn't create the library folder", library);

    const std::string label(title(source));
    const std::string name = Formatters::folderDate(start) + " " + label;
    fs::path folder;
    // A plain mkdir reserves the name: whatever is already there (a folder, a file, a
    // dangling link) makes it taken, and two instances never share a folder.
    for (unsigned n = 1;; ++n) {
        folder = library / (n == 1 ? name : name + " " + std::to_string(n));
        if (::mkdir(folder.c_str(), 0777) == 0) break;
        // Only a taken name leads to another try: the name itself, then "name 2", "name 3" and so
        // on. Any other error would recur for each number and keep the loop going forever.
        if (errno != EEXIST)
            fail(std::error_code(errno, std::generic_category()), "Couldn't create the recording folder", folder);
    }
    // Source goes first because fs::remove deletes a folder only when it is empty. Errors are
    // dropped so that the caller sees the original failure.
    auto removeFolders = [&] {
        std::error_code ec;
        fs::remove(folder / "Source", ec);
        fs::remove(folder, ec);
    };
    if (::mkdir((folder / "Source").c_str(), 0777) != 0) {
        // Saved before the clean-up, whose own system calls may overwrite errno.
        std::error_code error(errno, std::generic_category());
        removeFolders();
        fail(error, "Couldn't create the recording folder", folder / "Source");
    }

    Recording r;
    r.id = Uuid::generate();
    r.title = label + " \u2013 " + Formatters::shortDate(start);
    r.source = source;
    r.startedAt = start;
    r.duration = 0;
    r.hasVideo = video;
    r.hasMicrophoneTrack = false;
    r.hasMeetingTrack = false;
    r.state = ProcessingState::recording;
    r.transcriptState = TranscriptState::none;
    r.folder = folder;

    try {
        writeFileAtomically(folder / kRecordFile, encode(r));
    } catch (const std::system_error& e) {
        removeFolders();
        fail(e.code(), "Couldn't write the recording file", folder / kRecordFile);
    } catch (...) {
        removeFolders();
        throw;
    }
    // Comes after the write, so observers never learn of a new recording whose file could not be
    // written.
    putIntoList(r);
    return r;
}

// Replaces the list rather than merging into it: a record that was never written to disk
// disappears here, and an unreadable save folder gives an empty list.
void RecordingStore::reload() {
    const fs::path library = saveFolder();
    std::error_code ec;
    fs::create_directories(library, ec);

    // Plain strings here: an fs::path splits itself into parts on every copy.
    std::vector<std::string> entries;
    fs::directory_iterator it(library, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Refers to the iterator's current entry, so it holds only until the next increment;
        // push_back takes a copy. Names starting with a dot are skipped.
        const std::string& entry = it->path().native();
        const std::size_t slash = entry.find_last_of('/');
        const std::string_view name = std::string_view(entry).substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.empty() || name.front() == '.') continue;
        entries.push_back(entry);
    }
    // Reading and decoding is most of the work: spread over the pool, each
    // result in its entry's slot, so the listing's order is kept.
    std::vector<std::optional<Recording>> decoded(entries.size());
    // Needs no lock because each call touches only entries[i] and decoded[i], and neither vector
    // changes size meanwhile. An entry without a usable record file leaves its slot empty.
    parallelFor(
        entries.size(),
        [&](std::size_t i) {
            fs::path folder(std::move(entries[i]));
            auto bytes = readRegularFile(folder / kRecordFile, maxRecordFileSize);
            if (!bytes) return;
            auto record = decodeRecording(*bytes);
            if (!record) return;
            // Decoding leaves the folder at "/", so the real one is filled in here; later saves
            // and deletes depend on it.
            record->folder = std::move(folder);
            decoded[i] = std::move(record);
        },
        64);
    // Newest first; equal start times keep the listing's order. Records move
    // once, from their slots straight into the list.
    std::vector<std::size_t> order;
    order.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i]) order.push_back(i);
    // Sorts indices instead of records. std::sort promises nothing about equal elements, so the
    // index decides: with start times 5, 9, 5 in slots 0, 1, 2 the order is 1, 0, 2.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (decoded[a]->startedAt != decoded[b]->startedAt) return decoded[a]->startedAt > decoded[b]->startedAt;
        return a < b;
    });
    std::vector<Recording> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(*decoded[i]));
    recordings_.set(std::move(sorted));
}

// The list takes the record even when nothing was written; the next reload then goes back to what
// the disk holds.
void RecordingStore::save(const Recording& recording) {
    if (isWritableRecordFolder(recording.folder)) {
        try {
            // Too large to read back: the file on disk stays as it was.
            if (auto text = recordFileText(recording)) writeFileAtomically(recording.folder / kRecordFile, *text);
        } catch (const std::exception&) {
        }
    }
    putIntoList(recording);
}

void RecordingStore::saveChecked(const Recording& recording) {
    const fs::path file = recording.folder / kRecordFile;
    if (!isWritableRecordFolder(recording.folder))
        fail(std::make_error_code(std::errc::no_such_file_or_directory), "Couldn't save", file);
    // Encoding and the size check happen before the file is touched, and the list is updated last,
    // so a failure at any step leaves the list as it was.
    auto text = recordFileText(recording);
    if (!text) fail(std::make_error_code(std::errc::file_too_large), "Couldn't save", file);
    if (auto failure = writeReporting(file, [&] { return *text; })) fail(*failure, "Couldn't save", file);
    putIntoList(recording);
}

// Does not sort: a replaced record keeps its place even if startedAt changed, and a new id goes
// first whatever its date. The next reload restores the order by date.
void RecordingStore::putIntoList(const Recording& recording) {
    recordings_.mutate([&](std::vector<Recording>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const Recording& r) { return r.id == recording.id; });
        if (it != list.end())
            *it = recording;
        else
            list.insert(list.begin(), recording);
    });
}

void RecordingStore::deleteRecording(const Recording& recording) {
    auto task = deleteRecordingAndWait(recording);
    // The lambda captures nothing and takes its arguments by value, because the coroutine outlives
    // both the lambda object and this call; captures would dangle after the first suspension. A
    // failed move ends up in the log only.
    auto ignoreOutcome = [](Task<void> move, fs::path folder) -> Task<void> {
        try {
            co_await std::move(move);
        } catch (const std::exception& e) {
            Log::line("couldn't move " + folder.string() + " to the Trash: " + e.what());
        }
    };
    spawn(executor_ ? executor_ : mainExecutor(), ignoreOutcome(std::move(task), recording.folder));
}

// A plain function that returns a task, not a coroutine, which is why the list changes during the
// call itself. A folder that mayTrash refuses still loses its record from the list.
Task<void> RecordingStore::deleteRecordingAndWait(const Recording& recording) {
    const Uuid id = recording.id;
    recordings_.mutate(
        [&](std::vector<Recording>& list) { std::erase_if(list, [&](const Recording& r) { return r.id == id; }); });
    if (!mayTrash(recording.folder)) {
        auto refuse = [](fs::path folder) -> Task<void> {
            throw std::invalid_argument("Won't move " + folder.string() + " to the Trash");
            // Never reached, but it makes the lambda a coroutine, so the exception travels in the
            // task to whoever awaits it instead of leaving this call directly.
            co_return;
        };
        return refuse(recording.folder);
    }
    return moveToTrash(trash_, executor_ ? executor_ : mainExecutor(), recording.folder);
}

// Static and given its own copies, so a move under way does not depend on the store still
// existing.
Task<void> RecordingStore::moveToTrash(std::shared_ptr<Trash> trash, std::shared_ptr<Executor> executor,
                                       fs::path folder) {
    co_await offMain(std::move(executor), [trash, folder] { trash->moveToTrash(folder); });
}

std::optional<Recording> RecordingStore::recording(const Uuid& id) const {
    for (const auto& r : recordings_.get())
        if (r.id == id) return r;
    return std::nullopt;
}

void RecordingStore::saveTranscript(const Transcript& transcript, const Recording& recording) {
    if (!isWritableRecordFolder(recording.folder)) return;
    // The transcript is attempted first, so its failure can only be the front entry. Failures of
    // the two renderings are dropped here, as is the entry bearing the folder's name when the
    // folder vanishes after the check above.
    auto failures = writeTranscriptFiles(transcript, recording);
    // The library reads only "transcript.json": without it the transcript is lost.
    if (!failures.empty() && failures.front().file == kTranscriptFile)
        throw std::runtime_error("Couldn't save the transcript: " + failures.front().reason.message());
}

std::vector<RecordingStore::WriteFailure> RecordingStore::writeTranscriptFiles(const Transcript& transcript,
                                                                               const Recording& recording,
                                                                               bool renderingsFollowTranscript) {
    const fs::path& folder = recording.folder;
    if (!isWritableRecordFolder(folder))
        return {{folder.filename().string(), std::make_error_code(std::errc::no_such_file_or_directory)}};
    std::vector<WriteFailure> failures;
    if (auto failure = writeReporting(folder / kTranscriptFile, [&] { return encode(transcript); })) {
        failures.push_back({kTranscriptFile, *failure});
        // Otherwise the renderings are still attempted, so a readable copy may exist although the
        // transcript file failed.
        if (renderingsFollowTranscript) return failures;
    }
    if (auto failure = writeReporting(folder / "Transcript.md", [&] { return transcript.markdown(recording); }))
        failures.push_back({"Transcript.md", *failure});
    if (auto failure = writeReporting(folder / "Transcript.txt", [&] { return transcript.plainText(true); }))
        failures.push_back({"Transcript.txt", *failure});
    return failures;
}

// A file over 64 << 20 = 67,108,864 bytes counts as having no transcript, just like an absent or
// undecodable one.
std::optional<Transcript> RecordingStore::loadTranscript(const Recording& recording) {
    auto bytes = readRegularFile(recording.folder / kTranscriptFile, maxTranscriptFileSize);
    if (!bytes) return std::nullopt;
    return decodeTranscript(*bytes);
}

}  // namespace murmelode
