/*
 * Filters recordings by a query found in the title or, failing that, in the transcript on disk.
 * filter turns the query, titles and transcripts into keys through the same searchKey and locale,
 * so a plain substring search is enough to compare them. transcriptKey keeps each file's key in
 * cache_ under a stamp of the file's state and reads again only when the stamp differs. Both
 * methods change the cache and the read counter, so even a search is not a read-only call.
 */
#include "Views/Library/LibrarySearch.h"

#include "Core/Formatters.h"
#include "Core/RecordingStore.h"
#include "Core/RegularFile.h"
#include "Core/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <unordered_set>

namespace murmelode::Library {

namespace {

bool isTurkic(std::string_view locale) {
    for (std::string_view language : {"tr", "az"}) {
        // The code must end or meet a separator after two letters: "tr", "tr_TR" and "az-Latn"
        // match, "trv" does not.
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
    // Under Turkic rules "I" folds to dotless "ı"; by default it folds to "i".
    s.foldCase(isTurkic(locale) ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        // Normalized after folding, as folding can leave text outside NFC. "e" plus a combining
        // acute then equals "é"; should ICU fail, the folded text is used as it is.
        auto normalized = nfc->normalize(s, status);
        if (U_SUCCESS(status)) s = std::move(normalized);
    }
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool LibrarySearch::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && sameTime(modified, other.modified) &&
           sameTime(changed, other.changed);
}

LibrarySearch::LibrarySearch(std::optional<std::string> locale)
    : locale_(locale ? std::move(*locale) : FormatterEnvironment::user().locale) {}

const std::optional<std::string>& LibrarySearch::transcriptKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A file that cannot be examined loses its entry, so it is read afresh if it comes back.
        cache_.erase(path);
        return none_;
    }
    FileStamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    if (auto it = cache_.find(path); it != cache_.end() && it->second.stamp == now) return it->second.key;

    // Read through one descriptor and file the text under that descriptor's stamp,
    // so a change during the read shows as a different stamp next time.
    Entry entry;
    entry.stamp = now;
    ++filesRead_;
    std::optional<struct stat> opened;
    auto bytes = readRegularFile(path, RecordingStore::maxTranscriptFileSize, &opened);
    if (opened) entry.stamp = FileStamp{opened->st_dev, opened->st_ino, opened->st_size, opened->st_mtim, opened->st_ctim};
    if (bytes) {
        if (auto transcript = RecordingStore::decodeTranscript(*bytes))
            entry.key = searchKey(transcript->plainText(false), locale_);
    }
    // Failures are stored too, with no key, so a broken transcript is not read again until its
    // stamp changes.
    auto& stored = cache_[path];
    stored = std::move(entry);
    return stored.key;
}

std::vector<Recording> LibrarySearch::filter(const std::vector<Recording>& recordings, std::string_view search) {
    filesRead_ = 0;
    auto query = Text::trimSpacesAndTabs(search);
    // Returns before the cache is looked at, so clearing the search keeps the stored keys for the
    // next one.
    if (query.empty()) return recordings;
    auto key = searchKey(query, locale_);

    std::vector<Recording> kept;
    std::unordered_set<std::string> paths;
    paths.reserve(recordings.size());
    for (const auto& recording : recordings) {
        auto path = (recording.folder / transcriptFileName).string();
        // Noted before the title test; otherwise a title match would have its cached transcript
        // thrown out below.
        paths.insert(path);
        if (searchKey(recording.title, locale_).find(key) != std::string::npos) {
            kept.push_back(recording);
            continue;
        }
        const auto& text = transcriptKey(path);
        if (text && text->find(key) != std::string::npos) kept.push_back(recording);
    }
    // Forget recordings that left the library.
    std::erase_if(cache_, [&](const auto& item) { return !paths.contains(item.first); });
    return kept;
}

}  // namespace murmelode::Library
