#pragma once

#include "Recording/AudioSettings.h"
#include "Recording/MediaTime.h"
#include "Recording/SampleBuffer.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace murmelode {

// H.264 encoder settings of a screen track.
struct VideoSettings {
    int width = 0;
    int height = 0;
    std::int64_t averageBitRate = 0;
    int expectedSourceFrameRate = 1;
    int maxKeyFrameInterval = 4;  // frames

    bool operator==(const VideoSettings&) const = default;
};

enum class TrackFileType {
    appleM4A,        // ".m4a": AAC or ALAC audio
    quickTimeMovie,  // ".mov": H.264 video
};

enum class TrackMediaType { audio, video };

// Integer values as the finishing log line prints them.
enum class TrackWriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

// Writes a live stream of timed sample buffers into one fragmented track file.
//
// The file's timeline starts at the session start: a sample stamped at session
// start + t lies at t in the file, and the first sample keeps its own time (a
// track that begins late starts late). A hole between two samples' times stays
// a hole: the writer fills it with silence (audio; a picture simply stays up
// until the next frame's time), so tracks never drift against each other. Each
// packet lasts until the next one begins (the last one its nominal length), so
// written times strictly increase. A movie fragment reaches the disk right after
// the first packet and then every 10 seconds, so a crash loses at most the last
// fragment.
//
// Audio input: interleaved PCM of any AudioFormat (float32 or int16, any rate
// and channel count; converted to the settings' rate and channels). Video
// input: frames of any PixelFormat and size (scaled to the settings' size).
//
// Threads: encoding and writing run on the writer's own thread behind a bounded
// queue. Calls on one writer must not overlap (the capture engine calls
// everything from its capture queue and finish() after the last append);
// the counters and status may be read from any thread.
class TrackWriter {
public:
    struct Options {
        // Seconds of media per movie fragment.
        double fragmentInterval = 10.0;
        // Buffers that may wait for the encoder thread.
        int queueCapacity = 0;  // 0: 512 for audio, 8 for video
        // Real time (the capture default): a sample that finds the queue full is
        // dropped at once. Otherwise append waits for room, for offline writers.
        bool expectsMediaDataInRealTime = true;
    };

    using Settings = std::variant<AudioSettings, VideoSettings>;

    // Removes any file at `url` (ignoring failures), sets up the container and
    // encoder. Throws std::runtime_error when the encoder or container cannot be
    // set up; nothing is written then.
    TrackWriter(std::filesystem::path url, TrackFileType fileType, TrackMediaType mediaType, Settings settings);
    TrackWriter(std::filesystem::path url, TrackFileType fileType, TrackMediaType mediaType, Settings settings,
                Options options);
    // Finishes a writer that was not finished (keeping what was appended), then
    // joins its thread.
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Receives the writer's first failure after writing began (a full disk, a file
    // that cannot grow), on the writer's own thread. Set it before startWriting().
    void setFailureHandler(std::function<void(const std::string&)> handler);

    // Creates the file and writes its header. True and status writing on
    // success; false, status failed and error() set otherwise.
    bool startWriting();
    // The host-clock time that becomes time zero of the file; before the first append.
    void startSession(MediaTime sessionStart);

    // Takes one sample whose time is on the session timeline. Never throws and
    // never blocks in real-time mode; refusals only move the counters.
    void append(const SampleBuffer& sample);
    // Whether the encoder queue has room.
    bool isReadyForMoreMediaData() const;

    // Logs the counters line, then closes the file. True when the file holds the
    // recording: finished completely, or failed mid-recording after at least one
    // appended sample and one fragment on disk (that file is kept). Files of
    // tracks that received nothing, or never started, are removed. Blocks until
    // the encoder thread has drained its queue; call it once, off the main thread.
    bool finish();

    const std::filesystem::path& url() const;
    std::int64_t appendedCount() const;
    std::int64_t receivedCount() const;
    std::int64_t droppedCount() const;
    // End of the last accepted sample; invalid until the first one.
    MediaTime lastEnd() const;
    TrackWriterStatus status() const;
    // The writer's error text, empty when there is none.
    std::string error() const;
    // Movie fragments written to the file so far.
    std::int64_t fragmentsWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmelode
