/*
 * Filters recordings by title at once and by transcript in a background check. Each change goes
 * through restart(), which raises the check number, cancels the running job, publishes what is
 * already known and, once started, submits a job over a copy of the list. The job works on that
 * copy and posts batches to the executor, where apply() merges them into the cache and the matches
 * and recompute() rebuilds the results. The members are touched on the executor's thread alone, so
 * they need no lock; the atomic cancel flag is what both threads share.
 */
#include "Views/Library/LibrarySearch.h"

#include "Async/Executor.h"
#include "Async/WorkerPool.h"
#include "Core/Formatters.h"
#include "Core/RecordingStore.h"
#include "Core/RegularFile.h"
#include "Core/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace murmelode::Library {

namespace {

// The third character must end the language code, so "tr", "tr_TR" and "az-Latn" pass while "trv"
// does not. A locale shorter than two characters fails the first comparison, and locale[2] is read
// only once the size is known to be above 2.
bool isTurkic(std::string_view locale) {
    for (std::string_view language : {"tr", "az"}) {
        if (locale.substr(0, 2) == language && (locale.size() == 2 || locale[2] == '_' || locale[2] == '-'))
            return true;
    }
    return false;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

constexpr const char* transcriptFileName = "transcript.json";

}  // namespace

std::string searchKey(std::string_view text, std::string_view locale) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.foldCase(isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Normalizing comes after folding, because folding can itself leave decomposed sequences. If
    // ICU reports an error, the folded text is used as it is.
    if (U_SUCCESS(status)) {
        auto normalized = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = std::move(normalized);
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The change time counts too: a file edited and then given back its old modification time still
// compares as different. The inode shows a file replaced by another of the same size.
bool LibrarySearch::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

// What a check works on: a copy of every transcript's path and last known entry.
struct LibrarySearch::Check {
    struct Item {
        Uuid id;
        std::string path;
        // Copying an entry shares its text through the shared_ptr, so a check does not duplicate
        // the transcripts.
        std::optional<Entry> known;
    };
    std::vector<Item> items;
    std::optional<std::string> query;
};

// What a check found since its last batch.
struct LibrarySearch::Batch {
    std::vector<std::pair<std::string, std::optional<Entry>>> entries;  // none: no file any more
    std::vector<Uuid> matched;
    std::size_t checked = 0;  // items gone through, from the first
    std::size_t filesRead = 0;
    bool last = false;
    bool complete = false;  // the last batch of a check that was not replaced
};

namespace {

using Clock = std::chrono::steady_clock;
// How often a running check hands over what it found: often enough that the list
// fills in visibly, rarely enough that a check of cached texts is one batch.
constexpr auto batchInterval = std::chrono::milliseconds(40);

LibrarySearch::FileStamp stampOf(const struct stat& st) {
    return LibrarySearch::FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

LibrarySearch::LibrarySearch(std::shared_ptr<Executor> executor, std::optional<std::string> locale)
    : executor_(std::move(executor)),
      locale_(locale ? std::move(*locale) : FormatterEnvironment::user().locale),
      alive_(std::make_shared<bool>(true)) {}

// Stops the job before its next item. Batches still waiting on the executor are dropped, since
// alive_ goes with this object and their weak pointer no longer locks.
LibrarySearch::~LibrarySearch() {
    if (cancelled_) cancelled_->store(true);
}

// A blank query is settled even while a check runs, because the results are then the whole list
// and the check merely fills the cache.
bool LibrarySearch::isSettled() const { return !query_ || checkDone_; }

void LibrarySearch::setRecordings(const std::vector<Recording>& recordings) {
    // Taken before recordings_ is replaced: the matches are worked out by position in the old
    // list, but kept by id, so they survive a new order.
    provisional_ = currentTranscriptMatches();
    recordings_ = recordings;
    titleKeys_.clear();
    titleKeys_.reserve(recordings_.size());
    std::unordered_map<Uuid, std::pair<std::string, std::string>> titles;
    std::unordered_set<std::string> paths;
    for (const auto& r : recordings_) {
        auto it = titleKeyCache_.find(r.id);
        std::string key =
            it != titleKeyCache_.end() && it->second.first == r.title ? it->second.second : searchKey(r.title, locale_);
        // Copied here because the next line moves the key into the cache.
        titleKeys_.push_back(key);
        titles.emplace(r.id, std::pair{r.title, std::move(key)});
        paths.insert((r.folder / transcriptFileName).string());
    }
    titleKeyCache_ = std::move(titles);
    // Forget recordings that left the library.
    std::erase_if(cache_, [&](const auto& item) { return !paths.contains(item.first); });
    restart();
}

void LibrarySearch::setQuery(std::string_view search) {
    auto trimmed = Text::trimSpacesAndTabs(search);
    std::optional<std::string> key;
    if (!trimmed.empty()) key = searchKey(trimmed, locale_);
    // Compares keys, not typed text: going from "memo" to "Memo " gives the same key and leaves
    // the running check alone.
    if (key == query_) return;
    // Until the check reaches them, transcripts that matched a query this one holds
    // (or that holds this one) stay listed: typing on in a word narrows the list
    // instead of emptying and refilling it.
    std::set<Uuid> keep;
    // From "mee" to "meet", or back, the matches are kept. From "meet" to "talk" neither holds the
    // other, so the list starts from titles alone.
    if (key && query_ && (key->find(*query_) != std::string::npos || query_->find(*key) != std::string::npos))
        keep = currentTranscriptMatches();
    query_ = std::move(key);
    provisional_ = std::move(keep);
    restart();
}

void LibrarySearch::refresh() {
    // Must come before restart(), which resets checked_ and checkMatches_.
    provisional_ = currentTranscriptMatches();
    restart();
}

void LibrarySearch::start() {
    if (started_) return;
    started_ = true;
    restart();
}

std::set<Uuid> LibrarySearch::currentTranscriptMatches() const {
    std::set<Uuid> matches;
    for (std::size_t i = 0; i < recordings_.size(); ++i)
        if (transcriptMatched(i, recordings_[i].id)) matches.insert(recordings_[i].id);
    return matches;
}

bool LibrarySearch::transcriptMatched(std::size_t index, const Uuid& id) const {
    // With checked_ at 3, positions 0 to 2 use this check's own matches and position 3 onwards
    // still uses the provisional ones.
    return index < checked_ ? checkMatches_.contains(id) : provisional_.contains(id);
}

void LibrarySearch::restart() {
    // The old job still posts a last batch. Its lower number lets apply() keep the files it read
    // but ignore its matches.
    if (cancelled_) cancelled_->store(true);
    cancelled_.reset();
    ++checkNumber_;
    checkDone_ = false;
    checked_ = 0;
    checkMatches_.clear();
    filesReadByCheck_ = 0;
    // Title matches and provisional ones are published before any file is looked at, even when
    // checking has not started.
    recompute();
    if (!started_) return;

    auto check = std::make_shared<Check>();
    check->query = query_;
    check->items.reserve(recordings_.size());
    for (const auto& r : recordings_) {
        auto path = (r.folder / transcriptFileName).string();
        std::optional<Entry> known;
        if (auto it = cache_.find(path); it != cache_.end()) known = it->second;
        check->items.push_back(Check::Item{r.id, std::move(path), std::move(known)});
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelled_ = cancelled;
    const auto number = checkNumber_;
    std::weak_ptr<bool> alive = alive_;
    auto executor = executor_;
    // The job's thread carries the this pointer without using it. It is followed only in the
    // posted task, after alive has been locked on the executor's thread.
    auto hand = [this, alive, executor, number](Batch batch) {
        executor->post([this, alive, number, batch = std::move(batch)]() mutable {
            if (alive.lock()) apply(number, std::move(batch));
        });
    };
    // Paired with endExternalWork at the end of the job, or in the catch if submit throws. The job
    // calls it after handing over its last batch.
    executor->beginExternalWork();
    try {
        WorkerPool::shared().submit([check, cancelled, executor, hand, locale = locale_] {
            Batch batch;
            auto handAt = Clock::now() + batchInterval;
            std::size_t i = 0;
            for (; i < check->items.size() && !cancelled->load(); ++i) {
                const auto& item = check->items[i];
                std::shared_ptr<const std::string> key;
                struct stat st {};
                if (::stat(item.path.c_str(), &st) != 0) {
                    // An empty entry tells apply() to erase the path; a path never cached needs no
                    // such note.
                    if (item.known) batch.entries.emplace_back(item.path, std::nullopt);
                } else if (item.known && item.known->stamp == stampOf(st)) {
                    key = item.known->key;
                } else {
                    // Read through one descriptor and file the text under that
                    // descriptor's stamp, so a change during the read shows next time.
                    Entry entry;
                    // Stands when the file could not be opened. An entry with a null key is cached
                    // as well, so an unreadable file is not tried again until its stamp changes.
                    entry.stamp = stampOf(st);
                    std::optional<struct stat> opened;
                    auto bytes = readRegularFile(item.path, RecordingStore::maxTranscriptFileSize, &opened);
                    if (opened) entry.stamp = stampOf(*opened);
                    if (bytes) {
                        if (auto transcript = RecordingStore::decodeTranscript(*bytes))
                            entry.key =
                                std::make_shared<const std::string>(searchKey(transcript->plainText(false), locale));
                    }
                    // The key is taken before the entry is moved into the batch.
                    key = entry.key;
                    ++batch.filesRead;
                    batch.entries.emplace_back(item.path, std::move(entry));
                }
                if (check->query && key && key->find(*check->query) != std::string::npos)
                    batch.matched.push_back(item.id);
                if (Clock::now() >= handAt) {
                    // Item i is done, so after the item at position 4 the count is 5.
                    batch.checked = i + 1;
                    hand(std::exchange(batch, Batch{}));
                    handAt = Clock::now() + batchInterval;
                }
            }
            batch.checked = i;
            batch.last = true;
            // A job cancelled during its last item is not complete, although it went through them
            // all.
            batch.complete = i == check->items.size() && !cancelled->load();
            hand(std::move(batch));
            executor->endExternalWork();
        });
    } catch (...) {
        // No thread to be had: the titles still match; the next change tries again.
        executor->endExternalWork();
    }
}

void LibrarySearch::apply(std::uint64_t number, Batch batch) {
    // Entries are merged before the number is compared, so files read by a replaced check need not
    // be read again.
    for (auto& [path, entry] : batch.entries) {
        auto it = cache_.find(path);
        // An entry filed by check 7 is neither overwritten nor erased by a late batch of check 5.
        if (it != cache_.end() && it->second.check > number) continue;  // a later check read it
        if (!entry) {
            if (it != cache_.end()) cache_.erase(it);
            continue;
        }
        entry->check = number;
        cache_[path] = std::move(*entry);
    }
    if (number != checkNumber_) return;
    filesReadByCheck_ += batch.filesRead;
    checkMatches_.insert(batch.matched.begin(), batch.matched.end());
    checked_ = std::max(checked_, batch.checked);
    // Set before recompute(), so isSettled() already answers true inside onChange. The provisional
    // matches can go, as checked_ now covers every position.
    if (batch.last && batch.complete) {
        checkDone_ = true;
        provisional_.clear();
        filesReadByLastCheck_ = filesReadByCheck_;
    }
    recompute();
}

void LibrarySearch::recompute() {
    if (!query_) {
        results_ = recordings_;
    } else {
        results_.clear();
        for (std::size_t i = 0; i < recordings_.size(); ++i) {
            // titleKeys_ runs parallel to recordings_, so both must be rebuilt together.
            if (titleKeys_[i].find(*query_) != std::string::npos || transcriptMatched(i, recordings_[i].id))
                results_.push_back(recordings_[i]);
        }
    }
    if (onChange) onChange();
}

}  // namespace murmelode::Library
