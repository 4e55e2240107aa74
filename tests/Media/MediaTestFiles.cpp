/*
 * Builds small audio and video files with known content and reads media files back into values a
 * test can compare. Some writers go through TrackWriter. Others drive libavcodec and a fragmenting
 * muxer directly, taking each packet from the encoder through FragmentedWriter into the file. The
 * readers open a file afresh on each call and return plain data, such as stream facts, packet
 * times, float samples, an RGB picture or raw bytes. Decoded samples can then go to the tone
 * functions, which find a frequency's level, onset and end. Calls share no mutable state.
 */
#include "Media/MediaTestFiles.h"

#include "Recording/MediaFFmpeg.h"
#include "Recording/TrackWriter.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace murmelode::testing {

using namespace murmelode::media;

namespace {

// FFmpeg reports failure as a negative number. Zero and above pass, because some callers use the
// value: av_find_best_stream returning 0 means stream 0 was found.
void check(int ret, const char* what) {
    if (ret < 0) throw MediaError(what, ret);
}

// A fragmented MP4/MOV muxer that keeps each track's first time stamp.
OutputContext openFragmented(const std::filesystem::path& file, const char* format) {
    AVFormatContext* raw = nullptr;
    check(avformat_alloc_output_context2(&raw, nullptr, format, file.c_str()), "alloc output");
    OutputContext out(raw);
    // The context already belongs to `out` here, so a throw from check does not leave it in a bare
    // pointer.
    check(avio_open(&out->pb, file.c_str(), AVIO_FLAG_WRITE), "open output");
    return out;
}

void writeHeader(AVFormatContext* out) {
    AVDictionary* options = nullptr;
    // With frag_custom a fragment ends only when the caller flushes, and delay_moov holds the moov
    // back until the first flush, when the first packet's time stamp is known.
    av_dict_set(&options, "movflags", "frag_custom+delay_moov", 0);
    int ret = avformat_write_header(out, &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // before check can throw.
    av_dict_free(&options);
    check(ret, "write header");
}

// Writes packets, flushing a fragment after the first one and then every `interval` seconds.
struct FragmentedWriter {
    // Borrowed, like `stream`: the output context must outlive the writer.
    AVFormatContext* out;
    AVStream* stream;
    double interval = 10;
    bool first = true;
    double lastFlush = 0;

    // Changes the packet in place, from the encoder's time base `from` to the stream's. The
    // stream's is read on each call because writing the header may have replaced the one that was
    // asked for.
    void write(AVPacket* packet, AVRational from) {
        av_packet_rescale_ts(packet, from, stream->time_base);
        packet->stream_index = stream->index;
        double t = packet->dts * av_q2d(stream->time_base);
        check(av_write_frame(out, packet), "write packet");
        // The packet that reaches the interval is written before the flush, so it closes its
        // fragment. With an interval of 10 and a first packet at 3 s, `first` forces a flush at 3
        // s, where 3 - 0 would not; the next comes with the first packet at 13 s or later.
        if (first || t - lastFlush >= interval) {
            check(av_write_frame(out, nullptr), "flush fragment");
            lastFlush = t;
            first = false;
        }
    }
};

// The host-clock time at which the fixtures' capture "started".
const MediaTime kSessionStart(123'456'789, 1000);

// The value of sample `k` of channel `c`, with `k` counted from the track's zero and not from the
// segment's start. It depends on nothing else that varies, so cutting a segment into blocks of
// another size gives the same signal.
double sampleValue(const ToneSegment& seg, int sampleRate, int channels, int c, std::int64_t k) {
    // Channels beyond the list take its last amplitude: with {0.5, 0.1}, channel 2 gets 0.1. The
    // empty case is handled first because size() - 1 would wrap around.
    float amp = seg.amplitudes.empty() ? 0.0f : seg.amplitudes[std::min<std::size_t>(c, seg.amplitudes.size() - 1)];
    double t = static_cast<double>(k) / sampleRate;
    double v = amp * std::sin(2 * std::numbers::pi * seg.frequency * t);
    if (seg.noise > 0) {
        // Noise is a hash of the sample's position instead of a random generator's output, so
        // every run writes the same samples and each channel gets its own sequence.
        std::uint64_t x =
            static_cast<std::uint64_t>(k * channels + c) * 6364136223846793005ull + 1442695040888963407ull;
        x ^= x >> 33;
        // The low 24 bits map to the range from -1 up to just below 1: 0 gives -1, 8388608 gives
        // 0. `noise` is thus the peak of what is added to the tone.
        v += seg.noise * (static_cast<double>(x & 0xFFFFFF) / 8388608.0 - 1.0);
    }
    return v;
}

// The fixtures are produced in a tight loop and not at the pace of a clock, so the writer is told
// not to expect real-time data.
TrackWriter::Options offline(double fragmentSeconds) {
    TrackWriter::Options o;
    o.expectsMediaDataInRealTime = false;
    o.fragmentInterval = fragmentSeconds;
    return o;
}

}  // namespace

// Declared ahead because writeScreenTrack hands raw tracks to it before its definition.
void writeRawScreenTrack(const std::filesystem::path& file, const ScreenTrack& track);

// Appends nothing between segments, so TrackWriter decides what becomes of a gap.
// writeToneTrackKeepingHoles is the variant that bypasses it.
void writeToneTrack(const std::filesystem::path& file, const ToneTrack& track) {
    TrackWriter writer(file, TrackFileType::appleM4A, TrackMediaType::audio, track.settings,
                       offline(track.fragmentSeconds));
    if (!writer.startWriting()) throw std::runtime_error("track writer: " + writer.error());
    writer.startSession(kSessionStart);
    // At 48000 Hz this is 960 samples per channel. The rate must be at least 50, since a block of
    // 0 would never move `done` on.
    const int block = track.sampleRate / 50;  // 20 ms, as capture delivers
    std::vector<float> samples;
    for (const ToneSegment& seg : track.segments) {
        const std::int64_t first = std::llround(seg.start * track.sampleRate);
        const std::int64_t total = std::llround(seg.duration * track.sampleRate);
        for (std::int64_t done = 0; done < total; done += block) {
            // The last block takes what is left: 2000 samples in blocks of 960 go out as 960, 960
            // and 80.
            const int n = static_cast<int>(std::min<std::int64_t>(block, total - done));
            samples.assign(static_cast<std::size_t>(n) * track.channels, 0.0f);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < track.channels; ++c)
                    samples[static_cast<std::size_t>(i) * track.channels + c] =
                        static_cast<float>(sampleValue(seg, track.sampleRate, track.channels, c, first + done + i));
            // Each time stamp is worked out from the absolute sample index, not summed from block
            // lengths, so no rounding error builds up. Adding kSessionStart puts the track's zero
            // at the start of the session.
            writer.append(SampleBuffer::audioFloat(track.sampleRate, track.channels, samples,
                                                   kSessionStart + MediaTime(first + done, track.sampleRate)));
        }
    }
    if (!writer.finish()) throw std::runtime_error("track writer did not finish: " + writer.error());
}

void writeScreenTrack(const std::filesystem::path& file, const ScreenTrack& track) {
    if (track.raw) return writeRawScreenTrack(file, track);
    VideoSettings settings{track.width, track.height, static_cast<std::int64_t>(track.width) * track.height * 3,
                           track.fps, track.fps};
    TrackWriter writer(file, TrackFileType::quickTimeMovie, TrackMediaType::video, settings,
                       offline(track.fragmentSeconds));
    if (!writer.startWriting()) throw std::runtime_error("track writer: " + writer.error());
    writer.startSession(kSessionStart);
    std::size_t bytes = 0;
    // One layout serves all frames; the call also reports how many bytes each frame's own data
    // needs.
    PixelBuffer layout = PixelBuffer::make(PixelFormat::yuv420p, track.width, track.height, &bytes);
    for (int i = 0; i < track.frames; ++i) {
        // 128 is neutral chroma, and the loop below overwrites only the luma plane, so the picture
        // stays grey.
        std::vector<std::byte> data(bytes, std::byte{128});
        // A diagonal gradient that moves with the frame number, so neighbouring frames differ.
        // Frame 2 at x 3, y 4 gets 16 + 3 + 4 = 23; values wrap at 256.
        for (int y = 0; y < track.height; ++y)
            for (int x = 0; x < track.width; ++x)
                data[layout.planeOffset[0] + static_cast<std::size_t>(y) * layout.planeStride[0] + x] =
                    static_cast<std::byte>((i * 8 + x + y) & 0xFF);
        // The frame offset is a fraction of the frame rate, so it stays exact: frame 45 at 30 fps
        // lies 1.5 s after the track's start.
        MediaTime pts = kSessionStart + MediaTime::fromSeconds(track.start, 600) + MediaTime(i, track.fps);
        writer.append(
            SampleBuffer::video(layout, std::move(data), pts, MediaTime(1, track.fps), FrameStatus::complete));
    }
    if (!writer.finish()) throw std::runtime_error("track writer did not finish: " + writer.error());
}

// Encodes and muxes without TrackWriter. No silence is put between segments; the gap survives as a
// jump in the frames' time stamps, which here count from zero and not from kSessionStart.
void writeToneTrackKeepingHoles(const std::filesystem::path& file, const ToneTrack& track) {
    OutputContext out = openFragmented(file, "ipod");
    const AudioSettings& s = track.settings;
    const AVCodec* codec =
        avcodec_find_encoder(s.format == AudioSettings::Format::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC);
    CodecContext enc(avcodec_alloc_context3(codec));
    // Planar float for AAC and planar 32-bit integers for ALAC. The fill loop below picks its
    // conversion by this field, so the two must change together.
    enc->sample_fmt = s.format == AudioSettings::Format::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S32P;
    enc->sample_rate = track.sampleRate;
    av_channel_layout_default(&enc->ch_layout, track.channels);
    // One tick per sample, which lets a sample index serve directly as a frame's pts.
    enc->time_base = AVRational{1, track.sampleRate};
    if (s.bitRate) enc->bit_rate = *s.bitRate;
    if (s.bitDepthHint) enc->bits_per_raw_sample = *s.bitDepthHint;
    // MP4 keeps the codec's configuration in the track header and not in the packets. The flag has
    // to be set before the encoder opens.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(enc.get(), codec, nullptr), "open encoder");
    AVStream* st = avformat_new_stream(out.get(), nullptr);
    // Copied only after avcodec_open2, because the encoder's extradata does not exist before that.
    check(avcodec_parameters_from_context(st->codecpar, enc.get()), "stream parameters");
    st->time_base = enc->time_base;
    writeHeader(out.get());

    FragmentedWriter writer{out.get(), st, track.fragmentSeconds};
    Packet packet = makePacket();
    // Writes out every packet the encoder has ready. EAGAIN means it wants more input and EOF that
    // it has been flushed; both end the loop normally, other errors throw.
    auto drain = [&] {
        for (;;) {
            int ret = avcodec_receive_packet(enc.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
            check(ret, "encode");
            writer.write(packet.get(), enc->time_base);
        }
    };
    // An encoder that accepts any frame length reports 0, and 4096 is used then.
    const int frameSize = enc->frame_size > 0 ? enc->frame_size : 4096;
    Frame frame = makeFrame();
    for (const ToneSegment& seg : track.segments) {
        const std::int64_t first = std::llround(seg.start * track.sampleRate);
        const std::int64_t total = std::llround(seg.duration * track.sampleRate);
        for (std::int64_t done = 0; done < total;) {
            const int n = static_cast<int>(std::min<std::int64_t>(frameSize, total - done));
            // The encoder may still hold the previous buffer, so the frame lets go of it and gets
            // a new one. Unref also resets the fields, and format, layout and sample count must be
            // set again before av_frame_get_buffer can size the buffer.
            av_frame_unref(frame.get());
            frame->format = enc->sample_fmt;
            frame->sample_rate = track.sampleRate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            frame->nb_samples = n;
            check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
            for (int c = 0; c < track.channels; ++c) {
                for (int i = 0; i < n; ++i) {
                    double v = sampleValue(seg, track.sampleRate, track.channels, c, first + done + i);
                    if (enc->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                        reinterpret_cast<float*>(frame->data[c])[i] = static_cast<float>(v);
                    } else {
                        // The factor is 2^31 - 256, so a value of 1 becomes 0x7FFFFF00 and still
                        // fits. The mask clears the low 8 bits, leaving 24-bit samples in the
                        // upper part of each word.
                        reinterpret_cast<std::int32_t*>(frame->data[c])[i] =
                            static_cast<std::int32_t>(std::lrint(v * 2147483392.0)) & ~0xFF;
                    }
                }
            }
            // This is where a hole comes from: at 48000 Hz, a segment starting at 3 s begins at
            // pts 144000 even if the one before ended at 48000.
            frame->pts = first + done;
            check(avcodec_send_frame(enc.get(), frame.get()), "send frame");
            drain();
            done += n;
        }
    }
    // A null frame tells the encoder that input is over. The packets it still holds must be
    // drained before the trailer closes the file.
    check(avcodec_send_frame(enc.get(), nullptr), "flush encoder");
    drain();
    check(av_write_trailer(out.get()), "trailer");
}

// Writes uncompressed video if `raw` is set and H.264 through libx264 otherwise. Time stamps count
// from the track's own zero, without kSessionStart.
void writeRawScreenTrack(const std::filesystem::path& file, const ScreenTrack& track) {
    OutputContext out = openFragmented(file, "mov");
    const AVCodec* codec =
        track.raw ? avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO) : avcodec_find_encoder_by_name("libx264");
    if (!codec) throw std::runtime_error("no video encoder");
    CodecContext enc(avcodec_alloc_context3(codec));
    enc->width = track.width;
    enc->height = track.height;
    // UYVY packs everything into one plane, while YUV420P has three; the fill loop's plane count
    // follows from this choice.
    const AVPixelFormat pixels = track.raw ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUV420P;
    enc->pix_fmt = pixels;
    enc->time_base = AVRational{1, track.fps};
    enc->framerate = AVRational{track.fps, 1};
    // At most one second between key frames.
    enc->gop_size = track.fps;
    // Without B-frames, packets leave the encoder in display order.
    enc->max_b_frames = 0;
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (!track.raw) {
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
    }
    int ret = avcodec_open2(enc.get(), codec, &options);
    av_dict_free(&options);
    check(ret, "open video encoder");
    AVStream* st = avformat_new_stream(out.get(), nullptr);
    check(avcodec_parameters_from_context(st->codecpar, enc.get()), "stream parameters");
    // A frame lasts exactly 600 ticks at any rate: 30 fps gives a time base of 1/18000. The muxer
    // may still settle on another.
    st->time_base = AVRational{1, 600 * track.fps};
    writeHeader(out.get());

    FragmentedWriter writer{out.get(), st, track.fragmentSeconds};
    Packet packet = makePacket();
    auto drain = [&] {
        for (;;) {
            int r = avcodec_receive_packet(enc.get(), packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "encode video");
            writer.write(packet.get(), enc->time_base);
        }
    };
    // The start snaps to a whole frame. 0.5 s at 25 fps is 12.5 frames, which rounds to 13, so the
    // track begins at 0.52 s.
    const std::int64_t first = std::llround(track.start * track.fps);
    Frame frame = makeFrame();
    for (int i = 0; i < track.frames; ++i) {
        av_frame_unref(frame.get());
        frame->format = pixels;
        frame->width = track.width;
        frame->height = track.height;
        check(av_frame_get_buffer(frame.get(), 0), "video buffer");
        // Rows are filled over their full linesize, padding included. Plane 0 gets a value per row
        // that shifts with the frame: frame 3, row 5 holds 29. In the raw format that plane
        // carries chroma too, so colour changes along with brightness; otherwise chroma stays at
        // 128 and has half the rows.
        for (int p = 0; p < (track.raw ? 1 : 3); ++p) {
            int h = p == 0 ? track.height : track.height / 2;
            for (int y = 0; y < h; ++y)
                std::fill_n(frame->data[p] + y * frame->linesize[p], frame->linesize[p],
                            static_cast<std::uint8_t>(p == 0 ? (i * 8 + y) & 0xFF : 128));
        }
        frame->pts = first + i;
        check(avcodec_send_frame(enc.get(), frame.get()), "send video");
        drain();
    }
    check(avcodec_send_frame(enc.get(), nullptr), "flush video");
    drain();
    check(av_write_trailer(out.get()), "trailer");
}

// Points into `streams`, so the result is good only while this FileInfo lives and the vector is
// unchanged. Null when there is no audio.
const StreamInfo* FileInfo::firstAudio() const {
    for (const auto& s : streams)
        if (s.audio) return &s;
    return nullptr;
}
// Same lifetime rule as firstAudio; null when there is no video.
const StreamInfo* FileInfo::firstVideo() const {
    for (const auto& s : streams)
        if (s.video) return &s;
    return nullptr;
}
int FileInfo::audioCount() const {
    int n = 0;
    for (const auto& s : streams) n += s.audio ? 1 : 0;
    return n;
}

// Takes the stream facts from the headers and a first look at the data, then reads the file to its
// end to count packets.
FileInfo probe(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), "open for probe");
    // Ownership is taken after the check because avformat_open_input frees the context itself when
    // it fails.
    InputContext in(raw);
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    FileInfo info;
    if (const AVDictionaryEntry* e = av_dict_get(raw->metadata, "major_brand", nullptr, 0)) info.majorBrand = e->value;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        StreamInfo s;
        s.codec = avcodec_get_name(st->codecpar->codec_id);
        s.audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        s.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        s.sampleRate = st->codecpar->sample_rate;
        s.channels = st->codecpar->ch_layout.nb_channels;
        s.bitRate = st->codecpar->bit_rate;
        // An unknown start or duration is reported as 0, the same as a real zero.
        s.startTime = st->start_time != AV_NOPTS_VALUE ? st->start_time * av_q2d(st->time_base) : 0;
        s.duration = st->duration != AV_NOPTS_VALUE ? st->duration * av_q2d(st->time_base) : 0;
        info.streams.push_back(s);
    }
    Packet packet = makePacket();
    while (av_read_frame(raw, packet.get()) >= 0) {
        // `streams` was filled in the demuxer's order, so the packet's stream index fits it
        // directly. Packets flagged corrupt are left out of the count.
        if (!(packet->flags & AV_PKT_FLAG_CORRUPT)) info.streams[packet->stream_index].packets++;
        av_packet_unref(packet.get());
    }
    return info;
}

// Times come in the order the packets are stored, which differs from display order when a file has
// B-frames. They are presentation times in seconds.
std::vector<PacketTime> videoPackets(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), "open for packets");
    InputContext in(raw);
    int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(index, "no video stream");
    const AVRational tb = raw->streams[index]->time_base;
    std::vector<PacketTime> times;
    Packet packet = makePacket();
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index)
            times.push_back({packet->pts * av_q2d(tb), (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    return times;
}

// Returns one float plane per channel. Decoded frames are simply joined, so a hole in the time
// stamps leaves no silence and a sample's index gives its time only up to the first hole.
DecodedAudio decodeAudio(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), "open for decode");
    InputContext in(raw);
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    check(index, "no audio stream");
    const AVStream* st = raw->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    CodecContext dec(avcodec_alloc_context3(codec));
    check(avcodec_parameters_to_context(dec.get(), st->codecpar), "decoder parameters");
    // The decoder needs the packets' time base to correct time stamps when it drops priming
    // samples at the start.
    dec->pkt_timebase = st->time_base;
    check(avcodec_open2(dec.get(), codec, nullptr), "open decoder");
    DecodedAudio audio;
    audio.sampleRate = dec->sample_rate;
    audio.planes.resize(dec->ch_layout.nb_channels);
    bool first = true;
    Packet packet = makePacket();
    Frame frame = makeFrame();
    auto take = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // Only the very first frame can set the start time; if it has no time stamp, startTime
            // keeps its default.
            if (first && frame->pts != AV_NOPTS_VALUE) audio.startTime = frame->pts * av_q2d(st->time_base);
            first = false;
            const auto fmt = static_cast<AVSampleFormat>(frame->format);
            for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                for (int i = 0; i < frame->nb_samples; ++i) {
                    float v = 0;
                    switch (fmt) {
                        case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(frame->data[c])[i]; break;
                        // Integer samples are divided by their full scale, so the lowest value
                        // becomes -1 and tones compare the same across codecs.
                        case AV_SAMPLE_FMT_S32P:
                            v = static_cast<float>(reinterpret_cast<const std::int32_t*>(frame->data[c])[i] /
                                                   2147483648.0);
                            break;
                        case AV_SAMPLE_FMT_S16P:
                            v = reinterpret_cast<const std::int16_t*>(frame->data[c])[i] / 32768.0f;
                            break;
                        default: throw std::runtime_error("unexpected sample format");
                    }
                    audio.planes[c].push_back(v);
                }
            }
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(dec.get(), packet.get());
            // Emptying the decoder after each packet keeps it ready to accept the next one.
            take();
        }
        av_packet_unref(packet.get());
    }
    // A null packet makes the decoder release the frames it has held back; without it the end of
    // the track could be lost.
    avcodec_send_packet(dec.get(), nullptr);
    take();
    return audio;
}

// Rows are stored without padding, three bytes per pixel: with a width of 4, x 1 and y 2 start at
// byte (2 * 4 + 1) * 3 = 27. The coordinates are not checked and must lie inside the picture.
RgbPicture::Rgb RgbPicture::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Decodes the whole track, keeps the last picture and converts it to RGB. The colour names come
// from the stream's tags, while the conversion goes by the decoded frame.
RgbPicture lastPictureRgb(const std::filesystem::path& file) {
    AVFormatContext* raw = nullptr;
    check(avformat_open_input(&raw, file.c_str(), nullptr, nullptr), "open for decode");
    InputContext in(raw);
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    check(index, "no video stream");
    const AVStream* st = raw->streams[index];
    const AVCodecParameters* par = st->codecpar;
    RgbPicture picture;
    picture.range = av_color_range_name(par->color_range);
    picture.space = av_color_space_name(par->color_space);
    picture.primaries = av_color_primaries_name(par->color_primaries);
    picture.transfer = av_color_transfer_name(par->color_trc);

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    CodecContext dec(avcodec_alloc_context3(codec));
    check(avcodec_parameters_to_context(dec.get(), par), "decoder parameters");
    check(avcodec_open2(dec.get(), codec, nullptr), "open decoder");
    Packet packet = makePacket();
    Frame frame = makeFrame();
    Frame last = makeFrame();
    auto take = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // av_frame_move_ref overwrites its target without releasing it, so the older picture
            // has to be let go first. Frames arrive in display order, which makes the one left
            // over the last one shown.
            av_frame_unref(last.get());
            av_frame_move_ref(last.get(), frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(dec.get(), packet.get());
            take();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    take();
    // Still null only if no frame was ever moved into `last`.
    if (!last->data[0]) throw std::runtime_error("no picture decoded");

    picture.width = last->width;
    picture.height = last->height;
    // A frame without a usable colour tag is judged by size: 1280x720 is read as BT.709, 720x576
    // as BT.601. The tags handled in the switch take precedence.
    const bool hd = last->width >= 1280 || last->height > 576;
    int matrix = hd ? SWS_CS_ITU709 : SWS_CS_ITU601;
    switch (last->colorspace) {
        case AVCOL_SPC_BT709: matrix = SWS_CS_ITU709; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: matrix = SWS_CS_ITU601; break;
        default: break;
    }
    // Anything not tagged as full range, an unspecified range included, is treated as limited.
    const int fullRange = last->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    // Source and target have the same size, so only the pixel format changes.
    SwsContext* sws =
        sws_getContext(last->width, last->height, static_cast<AVPixelFormat>(last->format), last->width, last->height,
                       AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!sws) throw std::runtime_error("no converter to RGB");
    // The target is full-range RGB. Brightness 0 with contrast and saturation at 1 << 16, which is
    // 1.0 in 16.16 fixed point, leaves the colours unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(matrix), fullRange, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                             1 << 16, 1 << 16);
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    std::uint8_t* to[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int toStride[4] = {picture.width * 3, 0, 0, 0};
    sws_scale(sws, last->data, last->linesize, 0, last->height, to, toStride);
    sws_freeContext(sws);
    return picture;
}

// Correlates the window with a cosine and a sine, so the tone's phase does not matter. A sine of
// amplitude 0.5 over whole periods sums to 0.25 * count, and the factor 2 / count restores 0.5.
// With a partial period the result is only approximate.
double toneAmplitude(const std::vector<float>& samples, int sampleRate, double frequency, std::size_t from,
                     std::size_t count) {
    // Has to come before the subtraction below, which would wrap around for a start beyond the
    // end.
    if (from >= samples.size()) return 0;
    count = std::min(count, samples.size() - from);
    if (count == 0) return 0;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate;
        re += samples[from + i] * std::cos(phase);
        im += samples[from + i] * std::sin(phase);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

// Slides a 20 ms window in 5 ms steps and returns the centre of the first one loud enough. With a
// threshold of half the tone's level, that window is about half filled, so its centre lies near
// the true onset. Returns -1 if none qualifies or the samples are shorter than one window.
double toneOnset(const std::vector<float>& samples, int sampleRate, double frequency, double amplitude) {
    const std::size_t window = static_cast<std::size_t>(sampleRate / 50);
    const std::size_t step = static_cast<std::size_t>(sampleRate / 200);
    for (std::size_t from = 0; from + window <= samples.size(); from += step)
        if (toneAmplitude(samples, sampleRate, frequency, from, window) >= amplitude)
            return static_cast<double>(from + window / 2) / sampleRate;
    return -1;
}

// The counterpart of toneOnset: the centre of the first window below the threshold. `after` should
// lie inside the tone, as silence ahead of it would count as the end. A tone that lasts to the
// last window gives -1.
double toneEnd(const std::vector<float>& samples, int sampleRate, double frequency, double amplitude, double after) {
    const std::size_t window = static_cast<std::size_t>(sampleRate / 50);
    const std::size_t step = static_cast<std::size_t>(sampleRate / 200);
    for (auto from = static_cast<std::size_t>(after * sampleRate); from + window <= samples.size(); from += step)
        if (toneAmplitude(samples, sampleRate, frequency, from, window) < amplitude)
            return static_cast<double>(from + window / 2) / sampleRate;
    return -1;
}

// Walks the MP4/MOV box headers, jumping from one to the next by size without looking inside.
std::vector<Box> topLevelBoxes(const std::filesystem::path& file) {
    const std::string bytes = readBytes(file);
    std::vector<Box> boxes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
        // Sizes are big-endian and include the header: bytes 0, 0, 0, 24 mean the next box starts
        // 24 bytes on.
        std::uint64_t size = (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3);
        // A size of 1 means that the real one follows the type as a 64-bit number.
        if (size == 1) {
            size = 0;
            for (std::size_t i = 8; i < 16; ++i) size = (size << 8) | byte(at + i);
        }
        // Less than 8 cannot even cover the header, and a size of 0 would keep the loop in place.
        // The walk ends without listing that box.
        if (size < 8) break;
        // The declared size is recorded even if it runs past the end of the file, so a cut-off
        // last box is still listed.
        boxes.push_back({bytes.substr(at + 4, 4), static_cast<std::int64_t>(at), static_cast<std::int64_t>(size)});
        at += size;
    }
    return boxes;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The explicit length keeps NUL bytes.
void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace murmelode::testing
