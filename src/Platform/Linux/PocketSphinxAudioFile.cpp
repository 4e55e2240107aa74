/*
 * Pulls audio through FFmpeg on demand: the demuxer gives packets, the decoder turns them into
 * frames, and the resampler turns those into mono floats queued in `pending`. The constructor
 * opens the file and the decoder, while the resampler waits for the first frame, whose format it
 * needs. read() drains the queue and has fill() top it up when empty, so the whole file is never
 * held as samples. The state changes with every read and has no lock, so calls on one object must
 * not overlap.
 */
#include "Platform/Linux/PocketSphinxAudioFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode {

namespace {

// FFmpeg's free functions take the address of a pointer in order to null it. In these deleters
// that is the parameter, a copy, so the unique_ptr's own value is not touched.
struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

std::runtime_error failure(const std::string& what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::runtime_error(what + ": " + text);
}

}  // namespace

struct PocketSphinxAudioFile::State {
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder;
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
    int stream = -1;
    std::vector<float> pending;  // converted, not yet read
    // Index of the first unread sample. Equal to pending.size() when nothing is waiting, which is
    // the test fill() uses.
    std::size_t pendingStart = 0;
    // The end arrives in stages: the demuxer has no more packets, then the decoder has been sent
    // its end packet (it may still hold frames), and at last `flushed` stops fill() for good.
    bool demuxEnded = false;
    bool decoderEnded = false;
    bool flushed = false;

    void setUpResampler(const AVFrame* f) {
        AVChannelLayout mono;
        AVChannelLayout input;
        std::memset(&mono, 0, sizeof mono);
        // The zeroing matters: av_channel_layout_copy first releases what its target holds, and
        // would act on garbage here.
        std::memset(&input, 0, sizeof input);
        av_channel_layout_default(&mono, 1);
        // Files without a channel layout get the usual one for their channel count.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&input, f->ch_layout.nb_channels);
        } else if (int err = av_channel_layout_copy(&input, &f->ch_layout); err < 0) {
            throw failure("Could not set up resampling", err);
        }
        SwrContext* s = nullptr;
        int err = swr_alloc_set_opts2(&s, &mono, AV_SAMPLE_FMT_FLT, rate, &input,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // The resampler has its own copy of the layout, so this one is released before the error
        // check and neither path leaks it.
        av_channel_layout_uninit(&input);
        if (err < 0) throw failure("Could not set up resampling", err);
        // Owned before swr_init, so that the throw below frees it.
        resampler.reset(s);
        if ((err = swr_init(s)) < 0) throw failure("Could not set up resampling", err);
    }

    // A null frame drains the samples the resampler has held back. It is allowed only once a
    // resampler exists, since setting one up reads the frame.
    void convert(const AVFrame* f) {
        if (!resampler) setUpResampler(f);
        // An upper bound, counting what the resampler has buffered. A frame of 1024 samples at 48
        // kHz gives about 341 at 16 kHz; the queue grows by the bound and is then cut back to what
        // really came.
        int room = swr_get_out_samples(resampler.get(), f ? f->nb_samples : 0);
        if (room <= 0) return;
        auto at = pending.size();
        pending.resize(at + room);
        auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + at);
        int got = swr_convert(resampler.get(), &out, room,
                              f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, f ? f->nb_samples : 0);
        if (got < 0) throw failure("Could not resample the audio", got);
        pending.resize(at + got);
    }

    // Decodes until some samples are pending or the file has ended.
    void fill() {
        // Frames are taken before any packet is read, so a packet holding several frames is used
        // up first and the decoder is fed only when it asks with EAGAIN. The loop goes on when a
        // frame yields no samples yet.
        while (pending.size() == pendingStart && !flushed) {
            int err = avcodec_receive_frame(decoder.get(), frame.get());
            if (err == 0) {
                convert(frame.get());
                av_frame_unref(frame.get());
                continue;
            }
            if (err == AVERROR_EOF) {
                // Without a resampler no frame was ever decoded, so there is no tail to drain.
                if (resampler) convert(nullptr);
                flushed = true;
                break;
            }
            if (err != AVERROR(EAGAIN)) throw failure("Could not decode the audio", err);
            if (demuxEnded) {
                if (!decoderEnded) {
                    // A null packet tells the decoder that no more input follows; it then hands
                    // out its remaining frames and ends with AVERROR_EOF.
                    avcodec_send_packet(decoder.get(), nullptr);
                    decoderEnded = true;
                    continue;
                }
                // The decoder still asks for input after its end packet; without this stop the
                // loop would spin forever.
                flushed = true;
                break;
            }
            err = av_read_frame(format.get(), packet.get());
            if (err == AVERROR_EOF) {
                demuxEnded = true;
                continue;
            }
            if (err < 0) throw failure("Could not read the audio", err);
            if (packet->stream_index == stream) {
                err = avcodec_send_packet(decoder.get(), packet.get());
                // A damaged packet is skipped rather than ending the file.
                if (err < 0 && err != AVERROR(EAGAIN) && err != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet.get());
                    throw failure("Could not decode the audio", err);
                }
            }
            // Reached for packets of other streams too. The next av_read_frame overwrites the
            // packet without releasing it, so its data must be let go here.
            av_packet_unref(packet.get());
        }
    }
};

PocketSphinxAudioFile::PocketSphinxAudioFile(const std::filesystem::path& file) : state_(std::make_unique<State>()) {
    AVFormatContext* raw = nullptr;
    int err = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (err < 0) throw failure("Could not open “" + file.filename().string() + "”", err);
    // Owned only after a successful open, as a failed one leaves no context behind. Every later
    // throw then closes the file.
    state_->format.reset(raw);
    if ((err = avformat_find_stream_info(raw, nullptr)) < 0) throw failure("Could not read the audio", err);

    const AVCodec* codec = nullptr;
    // FFmpeg picks the stream it rates best and a decoder for it. A negative result is an error
    // code, so it can go straight into the message.
    int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0) throw failure("“" + file.filename().string() + "” has no audio", stream);
    state_->stream = stream;
    state_->decoder.reset(avcodec_alloc_context3(codec));
    if (!state_->decoder) throw failure("Could not decode the audio", AVERROR(ENOMEM));
    if ((err = avcodec_parameters_to_context(state_->decoder.get(), raw->streams[stream]->codecpar)) < 0 ||
        (err = avcodec_open2(state_->decoder.get(), codec, nullptr)) < 0) {
        throw failure("Could not decode the audio", err);
    }
    // Lets the demuxer skip the data of video and other streams; fill() still checks the stream
    // index of each packet.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (static_cast<int>(i) != stream) raw->streams[i]->discard = AVDISCARD_ALL;
    }
}

// Defaulted here because State is an incomplete type in the header, where unique_ptr could not
// delete it.
PocketSphinxAudioFile::~PocketSphinxAudioFile() = default;

// Fills `out` completely unless the audio ends, so 0 for a non-empty span means the end. With 1600
// wanted and 341 samples per frame, four frames give 1364, the fifth gives 236, and its other 105
// wait for the next call.
std::size_t PocketSphinxAudioFile::read(std::span<float> out) {
    auto& s = *state_;
    std::size_t written = 0;
    while (written < out.size()) {
        s.fill();
        std::size_t available = s.pending.size() - s.pendingStart;
        if (available == 0) break;
        auto n = std::min(available, out.size() - written);
        std::copy_n(s.pending.begin() + static_cast<std::ptrdiff_t>(s.pendingStart), n, out.begin() + written);
        written += n;
        s.pendingStart += n;
        if (s.pendingStart == s.pending.size()) {
            s.pending.clear();
            s.pendingStart = 0;
        }
    }
    return written;
}

}  // namespace murmelode
