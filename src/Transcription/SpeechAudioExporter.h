#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace murmelode {

// A stretch of a media file in units of 1/600 s, the media processor's timescale
// for cuts.
struct SpeechTimeRange {
    static constexpr std::int64_t timescale = 600;
    std::int64_t start = 0;
    std::int64_t duration = 0;

    bool operator==(const SpeechTimeRange&) const = default;
};

// What the engines need of the media processor: cutting speech audio and
// measuring a file. Both block; engines call them from their worker thread.
class SpeechAudioExporter {
public:
    virtual ~SpeechAudioExporter() = default;

    // Writes mono speech audio of `source` (only `range` of it when given) to
    // `destination`. Errors pass through unchanged.
    virtual void exportSpeechAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                                   const std::optional<SpeechTimeRange>& range) = 0;
    // The file's length in seconds; 0 when it cannot be read.
    virtual double duration(const std::filesystem::path& file) = 0;
};

}  // namespace murmelode
