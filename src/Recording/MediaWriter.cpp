/*
 * Builds one MPEG-4 output from an audio encoder it opens and a video stream it copies, and lets
 * several threads feed the muxer. Streams are added first, then start() writes the header, write()
 * takes packets, and finish() writes the trailer and closes the file. Each stream's newest time is
 * kept under one mutex, and a stream too far ahead sleeps on the condition variable until the
 * others catch up, end, or the writer is aborted or stops pacing.
 */
#include "Recording/MediaWriter.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace murmelode::media {

namespace {

// How far (in media time) one stream may run ahead of another.
constexpr double kInterleaveWindow = 1.0;

// A lossless hint of 24 asks for 32-bit planar samples, a hint of 16 or none for 16-bit. An
// encoder that does not list the wanted format gets its own first one, so callers must read the
// format back from the encoder.
AVSampleFormat encoderFormat(const AVCodec* codec, const AudioSettings& settings) {
    const AVSampleFormat* formats = codec->sample_fmts;
    AVSampleFormat wanted = AV_SAMPLE_FMT_FLTP;
    if (settings.format == AudioSettings::Format::appleLossless)
        wanted = settings.bitDepthHint.value_or(16) > 16 ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S16P;
    if (!formats) return wanted;
    for (const AVSampleFormat* f = formats; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == wanted) return wanted;
    return formats[0];
}

}  // namespace

MediaWriter::MediaWriter(const std::filesystem::path& file, Container container) {
    routeLibraryLog();
    AVFormatContext* raw = nullptr;
    const char* muxer = container == Container::appleM4A ? "ipod" : "mp4";
    int ret = avformat_alloc_output_context2(&raw, nullptr, muxer, file.c_str());
    if (ret < 0 || !raw)
        throw MediaError("Could not create “" + file.filename().string() + "”",
                         ret < 0 ? ret : AVERROR_MUXER_NOT_FOUND);
    context_.reset(raw);
    // "file:" keeps a name with a colon from being taken for another protocol.
    const std::string target = "file:" + std::filesystem::absolute(file).string();
    ret = avio_open(&context_->pb, target.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) throw MediaError("Could not create “" + file.filename().string() + "”", ret);
}

MediaWriter::~MediaWriter() = default;

int MediaWriter::addAudio(const AudioSettings& settings) {
    AVCodecID id = settings.format == AudioSettings::Format::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_ALAC;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) throw MediaError("No audio encoder", AVERROR_ENCODER_NOT_FOUND);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    encoder_->sample_fmt = encoderFormat(codec, settings);
    encoder_->sample_rate = settings.sampleRate;
    av_channel_layout_default(&encoder_->ch_layout, settings.channels);
    encoder_->time_base = AVRational{1, settings.sampleRate};
    if (settings.bitRate) encoder_->bit_rate = *settings.bitRate;
    if (settings.bitDepthHint) encoder_->bits_per_raw_sample = *settings.bitDepthHint;
    // Has to be set before the encoder opens, because the encoder then puts its configuration
    // where the container header can take it.
    if (context_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int ret = avcodec_open2(encoder_.get(), codec, nullptr);
    if (ret < 0) throw MediaError("Could not open the audio encoder", ret);
    AVStream* st = avformat_new_stream(context_.get(), nullptr);
    if (!st) throw std::bad_alloc();
    ret = avcodec_parameters_from_context(st->codecpar, encoder_.get());
    if (ret < 0) throw MediaError("Could not set up the audio stream", ret);
    st->time_base = encoder_->time_base;
    // Minus infinity makes every other stream wait until this one has delivered its first packet
    // or ended.
    frontier_.push_back(-std::numeric_limits<double>::infinity());
    ended_.push_back(false);
    return st->index;
}

int MediaWriter::addVideo(const AVStream* source) {
    AVStream* st = avformat_new_stream(context_.get(), nullptr);
    if (!st) throw std::bad_alloc();
    int ret = avcodec_parameters_copy(st->codecpar, source->codecpar);
    if (ret < 0) throw MediaError("Could not set up the video stream", ret);
    // Zero lets the muxer choose a tag valid in its own container; the source's tag might not be.
    st->codecpar->codec_tag = 0;
    st->time_base = source->time_base;
    st->avg_frame_rate = source->avg_frame_rate;
    // The picture's orientation travels with the stream.
    std::size_t size = 0;
    if (const std::uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
        std::uint8_t* copy = av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, matrix, size);
    }
    frontier_.push_back(-std::numeric_limits<double>::infinity());
    ended_.push_back(false);
    return st->index;
}

void MediaWriter::start() {
    int ret = avformat_write_header(context_.get(), nullptr);
    if (ret < 0) throw MediaError("Could not start writing", ret);
}

int MediaWriter::write(int stream, AVPacket* packet, AVRational from) {
    // Read per packet, since writing the header may have replaced the time base set earlier.
    AVRational to = context_->streams[stream]->time_base;
    av_packet_rescale_ts(packet, from, to);
    packet->stream_index = stream;
    std::int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    std::unique_lock lock(mutex_);
    const double time = ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * av_q2d(to) : frontier_[stream];
    frontier_[stream] = time;
    // This stream's progress may be what another one waits for, so wake the others before sleeping
    // here.
    moved_.notify_all();
    // Audio at 5.5 s with video at 4.25 s sleeps until video reaches 4.5 s. The stream furthest
    // behind passes at once, so two streams cannot wait for each other.
    moved_.wait(lock, [&] {
        if (aborted_ || !paced_) return true;
        for (std::size_t other = 0; other < frontier_.size(); ++other) {
            if (static_cast<int>(other) == stream || ended_[other]) continue;
            if (time > frontier_[other] + kInterleaveWindow) return false;
        }
        return true;
    });
    if (aborted_) {
        av_packet_unref(packet);
        return AVERROR_EXIT;
    }
    // Still under the lock, which keeps the muxer to one thread at a time.
    return av_interleaved_write_frame(context_.get(), packet);
}

// Without this the others would wait for a time that no longer moves.
void MediaWriter::endStream(int stream) {
    std::lock_guard lock(mutex_);
    ended_[stream] = true;
    moved_.notify_all();
}

void MediaWriter::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    moved_.notify_all();
}

// A single thread that waited here could not feed the stream it waits for.
void MediaWriter::stopPacing() {
    std::lock_guard lock(mutex_);
    paced_ = false;
    moved_.notify_all();
}

void MediaWriter::finish() {
    int ret = av_write_trailer(context_.get());
    if (ret < 0) throw MediaError("Could not finish writing", ret);
    // Closing flushes the remaining bytes, so a disk that fills up at the very end shows only in
    // this result.
    ret = avio_closep(&context_->pb);
    if (ret < 0) throw MediaError("Could not finish writing", ret);
}

}  // namespace murmelode::media
