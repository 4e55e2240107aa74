#pragma once

#include "Async/Task.h"
#include "Core/Recording.h"
#include "Core/SettingsEnums.h"
#include "Recording/AudioSettings.h"
#include "Recording/MediaProcessorError.h"
#include "Recording/MediaTime.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmelode {

// A stretch of a timeline: where it starts and how long it lasts.
struct MediaTimeRange {
    MediaTime start = MediaTime::zero();
    MediaTime duration = MediaTime::zero();

    bool operator==(const MediaTimeRange&) const = default;
};

// Container of a rendered file.
enum class MediaFileType {
    appleM4A,  // ".m4a"
    mpeg4,     // ".mp4"
};

// Renders track files into the final media file, cuts mono speech audio, and
// measures media files. Holds no state; every operation may run concurrently with
// any other. The awaitable forms do their work on the worker pool and resume on
// the main executor; the blocking forms are for work that is already off the main
// thread.
//
// A render places every audio frame at its own time on the tracks' common
// timeline (silence before a track's first sample and in any gap), sums the
// tracks at unity gain in the written file's rate and channel count, and encodes
// the sum once; the first video track is copied packet for packet. It writes a
// temporary file beside the destination and renames it over the destination only
// on success, so a failed render leaves an earlier file as it was; partial files
// that killed renders left there are removed first. A track cut short by a crash
// is read up to its last good packet; any other read error (a failing disk) fails
// the render. A source that holds nothing yet (killed before its first packet) is
// left out while another source is usable.
namespace MediaProcessor {

// AAC, 16 kHz, mono, 32 kbit/s.
inline constexpr AudioSettings speechAudioSettings{AudioSettings::Format::aac, 16000, 1, 32000, std::nullopt};
// Apple Lossless, 16 kHz, mono, 16-bit: speech audio that stays on this machine.
inline constexpr AudioSettings losslessSpeechAudioSettings{AudioSettings::Format::appleLossless, 16000, 1, std::nullopt,
                                                           16};

// Renders the recording's tracks into "<folder name>.m4a" (or ".mp4" with video)
// inside its folder and returns that file name. With video, lossless becomes high.
// Throws MediaProcessorError, or the media library's error for a source that
// cannot be opened.
Task<std::string> buildFinalMedia(Recording recording, AudioQuality quality);

// Mixes `sources` to mono 16 kHz AAC in an ".m4a" file, optionally only the part
// in `timeRange` (the written file then starts at the range's start).
Task<void> exportSpeechAudio(std::vector<std::filesystem::path> sources, std::filesystem::path destination,
                             std::optional<MediaTimeRange> timeRange = std::nullopt);

// The file's length in seconds; 0 when it cannot be read.
Task<double> duration(std::filesystem::path file);

// The routine behind buildFinalMedia and exportSpeechAudio. Missing sources are
// skipped; noInput when no audio track and no video track is left.
Task<void> render(std::vector<std::filesystem::path> audioSources, std::optional<std::filesystem::path> videoSource,
                  std::filesystem::path destination, MediaFileType fileType, AudioSettings audioSettings,
                  std::optional<MediaTimeRange> timeRange);

// Blocking forms of the above.
void renderBlocking(const std::vector<std::filesystem::path>& audioSources,
                    const std::optional<std::filesystem::path>& videoSource, const std::filesystem::path& destination,
                    MediaFileType fileType, const AudioSettings& audioSettings,
                    const std::optional<MediaTimeRange>& timeRange);
double durationBlocking(const std::filesystem::path& file);

// How a render spreads its audio encoding over the cores: the timeline is cut
// into pieces encoded side by side and joined packet by packet. The defaults
// suit every caller.
//
// A render needs no thread beyond its caller's: when the system gives fewer
// than it asks for (each throws from startThread), the work goes to those it
// got and the rest to the calling thread, and the log says so.
struct ChunkedEncoding {
    unsigned workers = 0;     // 0: one per core
    double chunkSeconds = 0;  // 0: chosen from the render's length; short renders stay whole
    // Starts every thread of the render; empty: std::thread. Tests make it fail.
    std::function<std::thread(std::function<void()>)> startThread;
};
void renderBlocking(const std::vector<std::filesystem::path>& audioSources,
                    const std::optional<std::filesystem::path>& videoSource, const std::filesystem::path& destination,
                    MediaFileType fileType, const AudioSettings& audioSettings,
                    const std::optional<MediaTimeRange>& timeRange, const ChunkedEncoding& chunking);

// The file name and render arguments buildFinalMedia uses for a recording.
struct FinalMediaPlan {
    std::string fileName;
    std::filesystem::path destination;
    std::vector<std::filesystem::path> audioSources;
    std::optional<std::filesystem::path> videoSource;
    MediaFileType fileType = MediaFileType::appleM4A;
    AudioSettings audioSettings;
};
FinalMediaPlan finalMediaPlan(const Recording& recording, AudioQuality quality);

}  // namespace MediaProcessor

}  // namespace murmelode
