#pragma once

// Owning handles for the FFmpeg objects the media processor uses, and the error
// type FFmpeg failures pass through as.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmelode::media {

// Also frees the reading context that openInputFile may have set up.
struct InputContextDeleter {
    void operator()(AVFormatContext* c) const;
};
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

// Closes the output file too when the muxer opened one.
struct OutputContextDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;

// FFmpeg's own text for an error code.
std::string errorText(int code);

// An FFmpeg failure: "<what>: <FFmpeg's text>".
class MediaError : public std::runtime_error {
public:
    MediaError(std::string_view what, int code);
    int code() const { return code_; }

private:
    int code_;
};

// Opens a media file for reading. An MP4/QuickTime file whose last box was cut
// short (a crash while writing a fragment) is read as if it ended before that box;
// a cut inside the media data keeps the data up to the cut. Throws MediaError.
InputContext openInputFile(const std::filesystem::path& file);

// Where a readable MP4/QuickTime file ends: the end of its last complete box, or
// the file's end when only the media data of the last box is cut short. The
// file's size when it does not look like such a file.
std::int64_t readableLength(const std::filesystem::path& file);

// A read error that only means the file ends early: its end, damaged data, or a
// cut packet. Anything else (an I/O error of the disk or network folder, out of
// memory) is a failure of the reading itself.
bool endsReadingEarly(int code);
// The I/O error behind a packet that came out cut short, or 0 when the file just
// ended: a demuxer hands over what it got and leaves the error in its reader.
int ioFailure(const AVFormatContext* input);
// An error that carries a system error number (EIO, ENOENT, EACCES, ENOMEM, ...).
bool isSystemError(int code);

// An MP4/QuickTime file that holds nothing to read: no complete movie, fragment
// or media-data box (a track that was killed before its first packet reached the
// disk). False for files that are not of that kind.
bool holdsNoMedia(const std::filesystem::path& file);

// Sends the media library's own messages, warnings and worse only, to the log.
void routeLibraryLog();

Frame makeFrame();
Packet makePacket();

}  // namespace murmelode::media
