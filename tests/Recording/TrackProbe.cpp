/*
 * Reads media files back through FFmpeg so that tests can compare streams, packet times, sound and
 * pixels with what they expect. Each reader opens the file with open(), walks its packets once and
 * returns plain values. Failures to open show in the result rather than as exceptions. The two
 * decoding functions also share a pattern: send a packet, take out the frames that are ready, and
 * at the end send a null packet to get those still held back.
 */
#include "TrackProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <memory>

namespace murmelode::test {

namespace {
struct InputDeleter {
    // avformat_close_input closes the file, frees the context and nulls the pointer it is given,
    // which here is only the local copy.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;

Input open(const std::filesystem::path& path, std::string* error) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    // On failure avformat_open_input has already freed the context, so raw is handed to an owner
    // only after this check. From then on an early return closes the file.
    if (rc < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, buf, sizeof buf);
        if (error) *error = buf;
        return nullptr;
    }
    Input in(raw);
    // Reads ahead to fill in stream details that the header may lack. The packets read here are
    // kept and still come out of av_read_frame later.
    if (avformat_find_stream_info(in.get(), nullptr) < 0) {
        if (error) *error = "no stream info";
        return nullptr;
    }
    return in;
}
}  // namespace

Probe probeFile(const std::filesystem::path& path) {
    Probe p;
    Input in = open(path, &p.error);
    if (!in) return p;
    p.opened = true;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = in->streams[i];
        ProbedStream s;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.isAudio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        s.bitsPerRawSample = st->codecpar->bits_per_raw_sample;
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        // Times count in units of the stream's time base: a start of 1024 at 1/48000 is about
        // 0.021 s. An unset time is a marker value and not a number to convert, so the field then
        // keeps its default.
        if (st->start_time != AV_NOPTS_VALUE) s.startTime = st->start_time * av_q2d(st->time_base);
        if (st->duration != AV_NOPTS_VALUE) s.duration = st->duration * av_q2d(st->time_base);
        p.streams.push_back(s);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in.get(), pkt) >= 0) {
        // Entries were added in stream order, so the packet's stream index picks the right one. It
        // is a reference, so that the sums stay in p.
        auto& s = p.streams[pkt->stream_index];
        s.packets += 1;
        s.payloadBytes += pkt->size;
        // Summed from the packets themselves, so it can be compared with the duration stated for
        // the stream.
        s.packetSeconds += pkt->duration * av_q2d(in->streams[pkt->stream_index]->time_base);
        // Each packet read holds a reference to its data, which has to be released before the next
        // read or it would leak.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return p;
}

// Lists packets in the order the file yields them, with times left in stream ticks. Where hasPts
// or hasDts is false, the matching number is only FFmpeg's marker for "unset". A file that can't
// be opened gives an empty list, just like one without packets.
std::vector<ProbedPacket> readPackets(const std::filesystem::path& path) {
    std::vector<ProbedPacket> packets;
    Input in = open(path, nullptr);
    if (!in) return packets;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in.get(), pkt) >= 0) {
        ProbedPacket p;
        p.stream = pkt->stream_index;
        p.hasPts = pkt->pts != AV_NOPTS_VALUE;
        p.hasDts = pkt->dts != AV_NOPTS_VALUE;
        p.pts = pkt->pts;
        p.dts = pkt->dts;
        p.duration = pkt->duration;
        packets.push_back(p);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return packets;
}

// Measures the first channel only, between two times on the file's own timeline. With 48000 Hz, a
// firstTime of 0.5 and a window from 1.0 to 1.5 s, it covers frames 24000 to 47999. The window is
// cut to the decoded sound, and 0 comes back if nothing is left, the same as for silence.
double DecodedAudio::rms(double from, double to) const {
    if (!channels || !sampleRate) return 0;
    auto frames = static_cast<std::int64_t>(samples.size() / channels);
    auto a = std::max<std::int64_t>(0, std::llround((from - firstTime) * sampleRate));
    auto b = std::min<std::int64_t>(frames, std::llround((to - firstTime) * sampleRate));
    if (b <= a) return 0;
    double sum = 0;
    for (auto i = a; i < b; ++i) sum += double(samples[i * channels]) * samples[i * channels];
    return std::sqrt(sum / double(b - a));
}

DecodedAudio decodeAudio(const std::filesystem::path& path) {
    DecodedAudio out;
    std::string error;
    Input in = open(path, &error);
    if (!in) return out;
    int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return out;
    AVStream* st = in->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, st->codecpar);
    if (avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        return out;
    }
    // Set only once the decoder runs, so a file without an audio stream counts as not opened too.
    out.opened = true;
    out.sampleRate = dec->sample_rate;
    out.channels = dec->ch_layout.nb_channels;
    SwrContext* swr = nullptr;
    // Rate and channel layout stay the same and only the sample format changes, to interleaved
    // floats. Each frame therefore gives as many samples as it holds, which is how the buffer
    // below is sized.
    swr_alloc_set_opts2(&swr, &dec->ch_layout, AV_SAMPLE_FMT_FLT, dec->sample_rate, &dec->ch_layout, dec->sample_fmt,
                        dec->sample_rate, 0, nullptr);
    swr_init(swr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool first = true;
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            if (first) {
                first = false;
                // The first frame's time places sample 0 on the timeline for rms(). Without a time
                // it is taken as 0.
                out.firstTime = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts * av_q2d(st->time_base);
            }
            std::vector<float> buf(static_cast<std::size_t>(frame->nb_samples) * out.channels);
            uint8_t* dst = reinterpret_cast<uint8_t*>(buf.data());
            int got = swr_convert(swr, &dst, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            // got counts samples per channel, so the number of floats is got times the channels.
            if (got > 0) out.samples.insert(out.samples.end(), buf.begin(), buf.begin() + got * out.channels);
            av_frame_unref(frame);
        }
    };
    for (;;) {
        int rc = av_read_frame(in.get(), pkt);
        // Reaching the end is normal. Another read error is counted and ends the reading, but the
        // sound decoded so far is kept.
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            out.errors += 1;
            break;
        }
        if (pkt->stream_index == index) {
            if (avcodec_send_packet(dec, pkt) < 0) out.errors += 1;
            drain();
        }
        av_packet_unref(pkt);
    }
    // The null packet tells the decoder that no more input comes. Without it, frames it still
    // holds would be missing from the end.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&dec);
    return out;
}

// Samples the given points in each decoded picture and keeps the values of the last one, while
// frames counts them all. Points index straight into the planes, so they must lie inside the
// picture.
DecodedPicture decodeLastPicture(const std::filesystem::path& path, const std::vector<std::pair<int, int>>& points) {
    DecodedPicture out;
    std::string error;
    Input in = open(path, &error);
    if (!in) return out;
    int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return out;
    const AVCodec* codec = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, in->streams[index]->codecpar);
    if (avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        return out;
    }
    out.opened = true;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            ++out.frames;
            out.at.clear();
            // 4:2:0, planar (the decoder's yuv420p) or bi-planar.
            const bool nv12 = frame->format == AV_PIX_FMT_NV12;
            for (auto [x, y] : points) {
                DecodedPicture::Yuv s;
                // Rows are linesize bytes apart, which can be more than the picture's width
                // because of padding.
                s.y = frame->data[0][y * frame->linesize[0] + x];
                if (nv12) {
                    // One chroma pair serves a 2 × 2 block. For x = 5, y = 3 that is row 1, with u
                    // at byte 4 and v at byte 5 of the shared plane, or byte 2 of each separate
                    // plane in the other branch.
                    s.u = frame->data[1][(y / 2) * frame->linesize[1] + (x / 2) * 2];
                    s.v = frame->data[1][(y / 2) * frame->linesize[1] + (x / 2) * 2 + 1];
                } else {
                    s.u = frame->data[1][(y / 2) * frame->linesize[1] + x / 2];
                    s.v = frame->data[2][(y / 2) * frame->linesize[2] + x / 2];
                }
                out.at.push_back(s);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(in.get(), pkt) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    // Pictures held for reordering come out only now. Without this step, at could describe an
    // earlier picture than the last.
    avcodec_send_packet(dec, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return out;
}

}  // namespace murmelode::test
