#pragma once

#include "Recording/AudioSettings.h"
#include "Recording/MediaFFmpeg.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

namespace murmelode::media {

enum class Container { appleM4A, mpeg4 };

// The output file of one render: an encoded audio stream and a copied video
// stream in one MPEG-4 container. Its streams are fed from threads of their own:
// write() lets each run ahead of the others by at most a second of media time, so
// the muxer's interleaving queue stays small; the muxer itself is used under a lock.
class MediaWriter {
public:
    // Creates `file`. Throws MediaError.
    MediaWriter(const std::filesystem::path& file, Container container);
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;
    ~MediaWriter();

    // Adds the audio stream and opens its encoder. Throws MediaError.
    int addAudio(const AudioSettings& settings);
    // Adds a stream that takes `source`'s packets unchanged. Throws MediaError.
    int addVideo(const AVStream* source);

    // Writes the header. Throws MediaError.
    void start();

    AVCodecContext* audioEncoder() const { return encoder_.get(); }
    AVRational timeBase(int stream) const { return context_->streams[stream]->time_base; }

    // Hands one packet of `stream`, timed in `from`, to the muxer. Returns FFmpeg's
    // error code when the muxer refused it, and AVERROR_EXIT once the writer was aborted.
    // Thread-safe.
    int write(int stream, AVPacket* packet, AVRational from);
    // No more packets of `stream`. Thread-safe.
    void endStream(int stream);
    // Releases every waiting stream and refuses further packets. Thread-safe.
    void abort();
    // From now on no stream waits for the others: for streams written one after
    // the other on one thread. The muxer still interleaves what it can.
    void stopPacing();

    // Writes the trailer and closes the file. Throws MediaError.
    void finish();

private:
    OutputContext context_;
    CodecContext encoder_;
    std::mutex mutex_;
    std::condition_variable moved_;
    std::vector<double> frontier_;  // per stream: time of its pending or last packet
    std::vector<bool> ended_;
    bool aborted_ = false;
    bool paced_ = true;
};

}  // namespace murmelode::media
