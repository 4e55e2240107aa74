#pragma once

#include "Core/Recording.h"
#include "Core/Uuid.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelode {
class Executor;
}

namespace murmelode::Library {

// The text a search compares: case-folded (Turkic rules for a Turkish or Azeri
// locale) and in NFC, so that letter case does not count and diacritics do.
std::string searchKey(std::string_view text, std::string_view locale);

// The library list's filter over titles and transcripts. A recording whose title
// does not hold the query is kept when its rendered transcript (speakers under
// their given names) holds it.
//
// Titles are matched at once, on the calling thread. Transcripts are read,
// decoded and matched on the worker pool: each change (query, recordings, a
// refresh) starts a check that stats every transcript again, reads the ones whose
// file changed and matches the query, and posts what it found in batches, so the
// results fill in while it runs, in the given order. A check started by a change
// replaces the one running; only a check that ran to its end settles the results,
// so a settled result used each file as it stood after the last change. The texts
// are kept between checks (and across showings of the window).
//
// Every method, and onChange, on the executor's thread.
class LibrarySearch {
public:
    // `locale` is an ICU locale id; none: the user's.
    explicit LibrarySearch(std::shared_ptr<Executor> executor, std::optional<std::string> locale = std::nullopt);
    ~LibrarySearch();
    LibrarySearch(const LibrarySearch&) = delete;
    LibrarySearch& operator=(const LibrarySearch&) = delete;

    // The recordings to search, in the order results keep (the store's, newest first).
    void setRecordings(const std::vector<Recording>& recordings);
    // The search field's text. Blank (only spaces and tabs): every recording.
    void setQuery(std::string_view search);
    // The transcript files may have changed: check them again.
    void refresh();
    // Starts checking (the library window's first showing). Before it no file is read
    // and only titles match.
    void start();

    const std::vector<Recording>& results() const { return results_; }
    // Whether results() is final: blank query, or a check run to its end since the
    // last change.
    bool isSettled() const;
    // Transcript files read and decoded by the check that settled the results (the
    // rest were unchanged since an earlier read).
    std::size_t filesReadByLastCheck() const { return filesReadByLastCheck_; }

    // After results() changed or the search settled.
    std::function<void()> onChange;

    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& other) const;
    };
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const std::string> key;  // null: unreadable or not a transcript
        std::uint64_t check = 0;                 // the check that read it
    };

private:
    struct Check;
    struct Batch;

    void restart();
    void apply(std::uint64_t check, Batch batch);
    void recompute();
    bool transcriptMatched(std::size_t index, const Uuid& id) const;
    // The recordings now listed for their transcript.
    std::set<Uuid> currentTranscriptMatches() const;

    std::shared_ptr<Executor> executor_;
    std::string locale_;
    std::shared_ptr<bool> alive_;
    bool started_ = false;

    std::vector<Recording> recordings_;
    std::vector<std::string> titleKeys_;
    std::unordered_map<Uuid, std::pair<std::string, std::string>> titleKeyCache_;  // id: title, key
    std::optional<std::string> query_;                                             // search key; none: blank
    std::unordered_map<std::string, Entry> cache_;                                 // by transcript path

    // The check of the current query and recordings.
    std::uint64_t checkNumber_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    bool checkDone_ = false;
    std::size_t checked_ = 0;      // recordings (by position) the check has gone through
    std::set<Uuid> checkMatches_;  // transcript matches among them
    std::set<Uuid> provisional_;   // shown for the rest until the check reaches them
    std::size_t filesReadByCheck_ = 0;
    std::size_t filesReadByLastCheck_ = 0;

    std::vector<Recording> results_;
};

}  // namespace murmelode::Library
