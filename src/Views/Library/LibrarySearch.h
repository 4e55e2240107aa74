#pragma once

#include "Core/Recording.h"

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmelode::Library {

// The text a search compares: case-folded (Turkic rules for a Turkish or Azeri
// locale) and in NFC, so that letter case does not count and diacritics do.
std::string searchKey(std::string_view text, std::string_view locale);

// The library list's filter over titles and transcripts. A recording whose title
// does not hold the query is kept when its rendered transcript (speakers under
// their given names) holds it. Each transcript's searchable text is kept between
// searches, but every search checks each file again (path, device, inode, size,
// modification and change times) and reads any that changed, so results always
// follow the files on disk. Main thread only.
class LibrarySearch {
public:
    // `locale` is an ICU locale id; none: the user's.
    explicit LibrarySearch(std::optional<std::string> locale = std::nullopt);

    // The recordings that match, in the given order. A query of only spaces and tabs
    // keeps every recording.
    std::vector<Recording> filter(const std::vector<Recording>& recordings, std::string_view search);

    // Transcript files read and decoded by the last filter (the rest came from the cache).
    std::size_t filesReadByLastFilter() const { return filesRead_; }

private:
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
        std::optional<std::string> key;  // none: unreadable or not a transcript
    };

    // The transcript's search key as the file holds it now.
    const std::optional<std::string>& transcriptKey(const std::string& path);

    std::string locale_;
    std::unordered_map<std::string, Entry> cache_;
    std::size_t filesRead_ = 0;
    std::optional<std::string> none_;
};

}  // namespace murmelode::Library
