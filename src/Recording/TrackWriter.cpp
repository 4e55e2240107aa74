/*
 * Encodes one track's samples into a fragmented file while they arrive, so that a recording cut
 * short stays readable up to its last whole fragment. append() checks samples on the caller's
 * thread and puts them in a bounded queue; a single encoder thread takes them out, converts and
 * encodes them, and hands the packets to the muxer. Each packet is held back until the next one
 * shows how long it lasts. The first failure is recorded, turns the status to failed and makes
 * later samples drop. The order is startWriting, startSession, append, finish; finish() joins the
 * thread before it decides whether the file is kept.
 */
#include "Recording/TrackWriter.h"

#include "Core/Log.h"
#include "Recording/MediaFFmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace murmelode {

namespace {

// Freeing a format context does not close its file, so an open one is closed first.
struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

// av_strerror fills the buffer with a generic text even for a code it does not know.
std::string ffmpegText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Video times are kept at this timescale in the file.
constexpr int videoTimescale = 90000;

// x264 picks about 1.5 threads per core by itself, which at capture sizes
// costs far more CPU in all than a few threads that keep up with real time
// just as well; two leave headroom for busy pictures above 720p.
int videoEncoderThreads(int width, int height) {
    // hardware_concurrency() may report 0 when the count is unknown; that is taken as one core.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // 1920×1080 is 2,073,600 pixels, above the limit of 921,600, and asks for two threads; exactly
    // 1280×720 asks for one.
    const int wanted = static_cast<long>(width) * height > 1280L * 720 ? 2 : 1;
    return std::min(wanted, cores);
}

// Only packed formats are returned, as AudioFormat is interleaved. NONE makes accepts() refuse the
// sample, so the converter is not set up for an unknown layout.
AVSampleFormat inputSampleFormat(const AudioFormat& f) {
    if (f.isFloat && f.bitsPerChannel == 32) return AV_SAMPLE_FMT_FLT;
    if (!f.isFloat && f.bitsPerChannel == 16) return AV_SAMPLE_FMT_S16;
    if (!f.isFloat && f.bitsPerChannel == 32) return AV_SAMPLE_FMT_S32;
    return AV_SAMPLE_FMT_NONE;
}

AVPixelFormat avPixelFormat(PixelFormat f) {
    switch (f) {
        case PixelFormat::nv12: return AV_PIX_FMT_NV12;
        case PixelFormat::yuv420p: return AV_PIX_FMT_YUV420P;
        case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

// Bytes a picture must have so that no plane reads past its end: the furthest plane end, or 0 for
// an unusable layout. NV12 at 1280×720 with strides of 1280 and the second plane at 921,600 needs
// 921,600 + 1280 × 360 = 1,382,400 bytes.
std::size_t pixelBytesNeeded(const PixelBuffer& p) {
    if (p.width <= 0 || p.height <= 0 || p.planeCount <= 0) return 0;
    std::size_t need = 0;
    // Chroma rows round up: a picture 5 rows high has 3 of them.
    const int ch = (p.height + 1) / 2;
    for (int i = 0; i < p.planeCount; ++i) {
        if (p.planeStride[i] <= 0) return 0;
        const int rows = (i == 0 || p.format == PixelFormat::bgra) ? p.height : ch;
        need = std::max(need, p.planeOffset[i] + static_cast<std::size_t>(p.planeStride[i]) * rows);
    }
    return need;
}

}  // namespace

struct TrackWriter::Impl {
    std::filesystem::path url;
    TrackFileType fileType;
    TrackMediaType mediaType;
    Settings settings;
    Options options;

    // Counters and status: written on the caller's thread (or the encoder thread
    // for a failure), readable anywhere.
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> appended{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> fragments{0};
    std::atomic<TrackWriterStatus> status{TrackWriterStatus::unknown};
    // End of the newest queued sample, guarded by queueMutex; append() drops a sample that starts
    // earlier.
    MediaTime lastEnd = MediaTime::invalid();
    // Subtracted from every sample's time, so this moment is zero in the file.
    MediaTime sessionStart = MediaTime::zero();
    bool finished = false;

    mutable std::mutex errorMutex;
    std::string errorText;
    // Called on the thread where the failure happens, usually the encoder thread. It must not call
    // finish(), which joins that thread.
    std::function<void(const std::string&)> failureHandler;

    FormatContextPtr format;
    CodecContextPtr encoder;
    AVStream* stream = nullptr;

    // Queue to the encoder thread.
    mutable std::mutex queueMutex;
    // workCv wakes the encoder thread for a sample or for closing; roomCv wakes an append() that
    // waits for a free place.
    std::condition_variable workCv;
    std::condition_variable roomCv;
    std::deque<SampleBuffer> queue;
    bool closing = false;
    std::thread thread;
    int capacity = 0;

    // Encoder thread only.
    SwrPtr swr;
    AudioFormat swrInput{};
    FifoPtr fifo;
    bool audioStarted = false;
    std::int64_t writtenPosition = 0;  // end of the audio placed in the fifo, in output samples
    // Position of the oldest sample in the fifo and the time of the next frame. writtenPosition
    // minus this equals the number of samples in the fifo.
    std::int64_t fifoHeadPosition = 0;
    SwsPtr sws;
    // The smallest value means that no picture has been encoded yet.
    std::int64_t lastVideoPts = INT64_MIN;
    FramePtr frame;
    PacketPtr packet;
    std::int64_t packetsWritten = 0;
    // The newest packet waits for the next one, whose time gives its duration:
    // the muxer's own guess (one nominal frame) overlaps a frame that came a
    // little early, which breaks the timeline at the next fragment.
    PacketPtr held;
    std::int64_t writtenEnd = AV_NOPTS_VALUE;   // end of the last packet written, in the track's time base
    std::atomic<std::int64_t> goodFileSize{0};  // bytes up to the end of the last whole fragment
    // True while packets have gone to the muxer since the last flush; fragmentStartDts is then the
    // time of the first of them.
    bool fragmentPending = false;
    std::int64_t fragmentStartDts = 0;
    std::chrono::steady_clock::time_point lastInputWall;

    std::string name() const { return url.filename().string(); }
    std::string quotedName() const { return "\u201C" + name() + "\u201D"; }

    // Keeps the first error, since later ones tend to be its consequences.
    void setError(std::string text) {
        std::lock_guard lock(errorMutex);
        if (errorText.empty()) errorText = std::move(text);
    }
    std::string error() const {
        std::lock_guard lock(errorMutex);
        return errorText;
    }
    // The exchange returns the old status, so the handler runs once at most and only for a failure
    // during writing. Failures in startWriting() are reported by its return value instead.
    void fail(std::string text) {
        setError(text);
        const TrackWriterStatus was = status.exchange(TrackWriterStatus::failed);
        if (was == TrackWriterStatus::writing && failureHandler) failureHandler(text);
    }
    bool failed() const { return status.load() == TrackWriterStatus::failed; }

    void setUp();
    void setUpAudio(const AudioSettings& s);
    void setUpVideo(const VideoSettings& s);
    void run();
    void process(const SampleBuffer& s);
    void processAudio(const SampleBuffer& s);
    void processVideo(const SampleBuffer& s);
    bool ensureResampler(const AudioFormat& in);
    void pushSilence(std::int64_t count);
    void encodeAudio(bool final);
    void sendFrame(AVFrame* f);
    void queuePacket(AVPacket* p);
    void writeHeld(std::int64_t nextDts);
    std::int64_t nominalDuration() const;
    void flushFragment();
    void finishStream();
    bool accepts(const SampleBuffer& s) const;

    // A writer that failed mid-recording: the fragments already on disk are the
    // user's recording. Cuts off a fragment the failure left half-written.
    bool keepFailedFile() {
        // Closing may still write buffered bytes, so it comes before the size is measured.
        if (format && format->pb) avio_closep(&format->pb);
        // Without one whole fragment there is nothing to play, so the file goes.
        if (fragments.load() == 0) {
            std::error_code ignored;
            std::filesystem::remove(url, ignored);
            return false;
        }
        std::error_code ignored;
        const auto size = std::filesystem::file_size(url, ignored);
        const auto good = static_cast<std::uintmax_t>(goodFileSize.load());
        // With 5,000,000 good bytes and 5,120,000 on disk, the last 120,000 belong to an
        // unfinished fragment and are cut off.
        if (!ignored && good > 0 && size > good) std::filesystem::resize_file(url, good, ignored);
        return true;
    }
};

// Prepares container, encoder and stream without touching the disk; startWriting() opens the file.
// Every failure here throws, and so leaves the TrackWriter constructor.
void TrackWriter::Impl::setUp() {
    const char* muxer = fileType == TrackFileType::appleM4A ? "ipod" : "mov";
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr);
    if (rc < 0 || !raw)
        throw std::runtime_error("Couldn't set up the " + std::string(muxer) + " writer: " + ffmpegText(rc));
    format.reset(raw);
    // FFmpeg frees this string along with the context, so it has to come from FFmpeg's own
    // allocator.
    format->url = av_strdup(url.c_str());

    if (mediaType == TrackMediaType::audio) {
        const auto* s = std::get_if<AudioSettings>(&settings);
        if (!s) throw std::runtime_error("Audio tracks need audio settings.");
        setUpAudio(*s);
    } else {
        const auto* s = std::get_if<VideoSettings>(&settings);
        if (!s) throw std::runtime_error("Video tracks need video settings.");
        setUpVideo(*s);
    }

    stream = avformat_new_stream(format.get(), nullptr);
    if (!stream) throw std::runtime_error("Couldn't add a track to " + quotedName() + ".");
    // Needs the opened encoder, because opening it fills in the configuration data that is copied
    // here.
    rc = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    if (rc < 0) throw std::runtime_error("Couldn't set up the track of " + quotedName() + ": " + ffmpegText(rc));
    // Only a wish: writing the header may replace it, which is why packet times are converted with
    // stream->time_base later on.
    stream->time_base =
        mediaType == TrackMediaType::audio ? AVRational{1, encoder->sample_rate} : AVRational{1, videoTimescale};
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!frame || !packet) throw std::bad_alloc();
}

void TrackWriter::Impl::setUpAudio(const AudioSettings& s) {
    const bool alac = s.format == AudioSettings::Format::appleLossless;
    const AVCodec* codec = avcodec_find_encoder(alac ? AV_CODEC_ID_ALAC : AV_CODEC_ID_AAC);
    if (!codec) throw std::runtime_error(alac ? "No ALAC encoder is available." : "No AAC encoder is available.");
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    encoder->sample_rate = s.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, s.channels);
    encoder->time_base = AVRational{1, s.sampleRate};
    if (alac) {
        // 32-bit planar input makes the ALAC encoder write 24-bit samples.
        encoder->sample_fmt = AV_SAMPLE_FMT_S32P;
        encoder->bits_per_raw_sample = s.bitDepthHint.value_or(24);
    } else {
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->bit_rate = s.bitRate.value_or(128000);
    }
    // Set before opening, so that the codec configuration lands in the container header.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(encoder.get(), codec, nullptr);
    if (rc < 0) throw std::runtime_error("Couldn't open the audio encoder: " + ffmpegText(rc));
    // Holds samples in the encoder's own format, already converted. 8192 is just the starting
    // size; writing more makes the fifo grow.
    fifo.reset(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, 8192));
    if (!fifo) throw std::bad_alloc();
}

void TrackWriter::Impl::setUpVideo(const VideoSettings& s) {
    // Any other H.264 encoder will do when libx264 is not built in.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) throw std::runtime_error("No H.264 encoder is available.");
    // 4:2:0 chroma has half the width and height, so a smaller picture would leave it without a
    // full sample.
    if (s.width < 2 || s.height < 2) throw std::runtime_error("The video size is too small.");
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    const int fps = std::max(1, s.expectedSourceFrameRate);
    encoder->width = s.width;
    encoder->height = s.height;
    // NV12, the capture's own format, is what x264 keeps internally: frames go in uncopied.
    encoder->pix_fmt = AV_PIX_FMT_NV12;
    // Stated in the stream, so players need not guess (for untagged HD they take
    // BT.709 anyway); the final render copies the stream with its tags.
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_BT709;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_BT709;
    // Fine units, because pictures carry their own capture times and need not come at a steady
    // rate. The frame rate below is only nominal; one picture at 15 per second lasts 6000 units.
    encoder->time_base = AVRational{1, videoTimescale};
    encoder->framerate = AVRational{fps, 1};
    encoder->bit_rate = s.averageBitRate;
    encoder->gop_size = std::max(1, s.maxKeyFrameInterval);
    // Without B-frames packets leave in display order, so writeHeld() can use the distance between
    // two decode times as a picture's duration.
    encoder->max_b_frames = 0;
    encoder->thread_count = videoEncoderThreads(s.width, s.height);
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    // Screen pictures are mostly still and flat: superfast's simpler motion
    // search keeps 1080p15 at about a third of a core (veryfast: near half).
    av_dict_set(&opts, "preset", "superfast", 0);
    av_dict_set(&opts, "bf", "0", 0);
    int rc = avcodec_open2(encoder.get(), codec, &opts);
    // Opening leaves options the encoder did not know in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&opts);
    if (rc < 0) throw std::runtime_error("Couldn't open the H.264 encoder: " + ffmpegText(rc));
}

// Runs before a sample is queued, so the encoder thread may use its format or layout without
// checking again. A sample of the other media type is refused, as is a picture with fewer bytes
// than its planes span.
bool TrackWriter::Impl::accepts(const SampleBuffer& s) const {
    if (!s.isValid() || !s.presentationTime().isValid()) return false;
    if (mediaType == TrackMediaType::audio) {
        const AudioFormat* f = s.audioFormat();
        return f && f->sampleRate > 0 && f->channels > 0 && inputSampleFormat(*f) != AV_SAMPLE_FMT_NONE &&
               s.frameCount() > 0;
    }
    const PixelBuffer* p = s.pixelBuffer();
    if (!p) return false;
    const std::size_t need = pixelBytesNeeded(*p);
    return need > 0 && s.bytes().size() >= need;
}

void TrackWriter::Impl::run() {
    using namespace std::chrono;
    lastInputWall = steady_clock::now();
    // The same interval serves twice: as wall time here for a stalled source, and as media time in
    // writeHeld().
    const auto interval = duration_cast<steady_clock::duration>(duration<double>(options.fragmentInterval));
    for (;;) {
        SampleBuffer item;
        {
            std::unique_lock lock(queueMutex);
            // The one-second limit lets the loop notice a source that has gone quiet, when nothing
            // would wake it.
            workCv.wait_for(lock, seconds(1), [&] { return !queue.empty() || closing; });
            // Leaves only once the queue is empty, so everything queued before finish() is still
            // encoded.
            if (queue.empty() && closing) break;
            if (!queue.empty()) {
                item = std::move(queue.front());
                queue.pop_front();
            }
        }
        // Outside the lock and on every round: after a failure a waiting append() wakes too and
        // sees the new status.
        roomCv.notify_all();
        if (item.isValid()) lastInputWall = steady_clock::now();
        // After a failure samples are still taken out, but thrown away.
        if (item.isValid() && !failed()) process(item);
        // A stalled source must not hold back what is already encoded.
        if (!failed() && (held || fragmentPending) && steady_clock::now() - lastInputWall >= interval) {
            // No next packet is known, so this one gets a nominal duration. If the source resumes
            // earlier than that, queuePacket() moves the new packet.
            if (held) writeHeld(AV_NOPTS_VALUE);
            // Checked again because writeHeld() may have flushed already, as it does after the
            // very first packet.
            if (!failed() && fragmentPending) flushFragment();
        }
    }
    if (!failed()) finishStream();
}

void TrackWriter::Impl::process(const SampleBuffer& s) {
    if (mediaType == TrackMediaType::audio)
        processAudio(s);
    else
        processVideo(s);
}

// Keeps one converter for as long as the input format stays the same and builds a new one when it
// changes. False means that the track has failed.
bool TrackWriter::Impl::ensureResampler(const AudioFormat& in) {
    if (swr && in == swrInput) return true;
    if (swr) {
        // A format change mid-track: push out what the old converter still holds.
        swr.reset();
    }
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, in.channels);
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &inLayout,
                                 inputSampleFormat(in), in.sampleRate, 0, nullptr);
    // The converter's options hold their own copy of the layout.
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || !raw) {
        fail("Couldn't convert the audio of " + quotedName() + ": " + ffmpegText(rc));
        return false;
    }
    swr.reset(raw);
    if (in.channels == 1 && encoder->ch_layout.nb_channels == 2) {
        // Mono goes to both channels at full level, not 3 dB down.
        double matrix[2] = {1.0, 1.0};
        // One row per output channel with a single input column, hence the stride of 1. It must be
        // set before swr_init, which builds the mix from it.
        swr_set_matrix(swr.get(), matrix, 1);
    }
    rc = swr_init(swr.get());
    if (rc < 0) {
        fail("Couldn't convert the audio of " + quotedName() + ": " + ffmpegText(rc));
        // A converter that failed to start must not look usable to finishStream() or to the next
        // call.
        swr.reset();
        return false;
    }
    swrInput = in;
    return true;
}

void TrackWriter::Impl::pushSilence(std::int64_t count) {
    const int channels = encoder->ch_layout.nb_channels;
    constexpr int chunk = 4096;
    // One zeroed block serves every channel: the encoder formats used here are planar, zero is
    // silence in both, and the fifo only reads from it.
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(chunk) * av_get_bytes_per_sample(encoder->sample_fmt), 0);
    std::vector<void*> planes(static_cast<std::size_t>(channels), zeros.data());
    while (count > 0 && !failed()) {
        const int n = static_cast<int>(std::min<std::int64_t>(count, chunk));
        if (av_audio_fifo_write(fifo.get(), planes.data(), n) < n) {
            fail("Out of memory while writing " + quotedName() + ".");
            return;
        }
        count -= n;
        writtenPosition += n;
        // Encoding after each chunk keeps the fifo short however long the gap is: 10 s at 48 kHz
        // go through in 118 chunks. A call with false does not come back here, so the two methods
        // cannot recurse endlessly.
        encodeAudio(false);
    }
}

// Converts one buffer to the encoder's format and places it at its own time on the track: silence
// fills a gap before it, and whatever overlaps audio already placed is cut from its front.
void TrackWriter::Impl::processAudio(const SampleBuffer& s) {
    const AudioFormat& in = *s.audioFormat();
    if (!ensureResampler(in)) return;

    // Place on the timeline in output samples: 2.5 s after the session start is 120,000 at 48 kHz.
    const std::int64_t position = (s.presentationTime() - sessionStart).valueAt(encoder->sample_rate);
    const int inFrames = static_cast<int>(s.frameCount());
    // An upper bound that includes samples the converter still holds; swr_convert tells how many
    // really came out.
    const int outCapacity = swr_get_out_samples(swr.get(), inFrames);
    if (outCapacity < 0) return fail("Couldn't convert the audio of " + quotedName() + ".");
    const int channels = encoder->ch_layout.nb_channels;
    const int bytesPerSample = av_get_bytes_per_sample(encoder->sample_fmt);
    // Channels lie one after another in a single block; the minimum of one sample keeps the
    // pointers valid when the bound is 0.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(outCapacity, 1)) * bytesPerSample * channels);
    std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        planes[c] = out.data() + static_cast<std::size_t>(c) * std::max(outCapacity, 1) * bytesPerSample;
    const std::uint8_t* inData = reinterpret_cast<const std::uint8_t*>(s.bytes().data());
    const int got = swr_convert(swr.get(), planes.data(), outCapacity, &inData, inFrames);
    if (got < 0) return fail("Couldn't convert the audio of " + quotedName() + ": " + ffmpegText(got));

    if (!audioStarted) {
        audioStarted = true;
        // A track that begins late starts at its own time, without silence in front. A start
        // before the session is clamped: at position -480 with 1024 samples, the first 480 are
        // skipped below and 544 are kept.
        writtenPosition = std::max<std::int64_t>(position, 0);
        fifoHeadPosition = writtenPosition;
    }
    // A hole in the sample times stays a hole on the timeline.
    if (position > writtenPosition) pushSilence(position - writtenPosition);
    if (failed()) return;
    int skip = 0;
    // With audio placed up to 48,000, a buffer at 47,990 loses its first 10 samples. One that lies
    // wholly in the past loses all of them.
    if (position < writtenPosition) skip = static_cast<int>(std::min<std::int64_t>(writtenPosition - position, got));
    const int keep = got - skip;
    if (keep > 0) {
        std::vector<void*> from(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) from[c] = planes[c] + static_cast<std::size_t>(skip) * bytesPerSample;
        if (av_audio_fifo_write(fifo.get(), from.data(), keep) < keep)
            return fail("Out of memory while writing " + quotedName() + ".");
        writtenPosition += keep;
    }
    encodeAudio(false);
}

// Cuts the fifo into encoder frames. A rest shorter than a frame waits for the next call, unless
// `final` says that nothing more will come.
void TrackWriter::Impl::encodeAudio(bool final) {
    // A frame size of 0 means the encoder accepts any length; 1024 is used then.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    const bool smallLast = encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    while (!failed()) {
        int available = av_audio_fifo_size(fifo.get());
        if (available <= 0 || (available < frameSize && !final)) return;
        int n = std::min(available, frameSize);
        if (n < frameSize && !smallLast) {
            // This encoder takes full frames only: a rest of 424 out of 1024 gets 600 samples of
            // silence. pushSilence() encodes the completed frame itself, and the next round finds
            // the fifo empty.
            pushSilence(frameSize - n);
            continue;
        }
        // Clears all fields and gives up the old buffer, which the encoder may still refer to; the
        // new samples therefore get a buffer of their own.
        av_frame_unref(frame.get());
        frame->nb_samples = n;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        int rc = av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) return fail("Out of memory while writing " + quotedName() + ".");
        if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), n) < n)
            return fail("Couldn't read the audio queue of " + quotedName() + ".");
        // Times come from counting samples, so frames join without a gap: after 48,000 with 1024
        // samples comes 49,024.
        frame->pts = fifoHeadPosition;
        fifoHeadPosition += n;
        sendFrame(frame.get());
    }
}

// Encodes one picture, either straight from the sample's bytes when size and format already fit,
// or scaled and converted to NV12 first.
void TrackWriter::Impl::processVideo(const SampleBuffer& s) {
    const PixelBuffer& p = *s.pixelBuffer();
    std::int64_t pts = (s.presentationTime() - sessionStart).valueAt(videoTimescale);
    // A picture from before the session start has no place on the timeline.
    if (pts < 0) return;
    // The encoder needs rising times, so a picture that rounds to the same tick as the last one
    // moves one tick, 1/90000 s, further.
    if (pts <= lastVideoPts) pts = lastVideoPts + 1;
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(s.bytes().data());
    if (p.format == PixelFormat::nv12 && p.width == encoder->width && p.height == encoder->height) {
        // The encoder reads the sample's own bytes; the buffer keeps them alive
        // until the encoder has copied the picture in.
        av_frame_unref(frame.get());
        // This copy shares the sample's bytes and belongs to the FFmpeg buffer, whose callback
        // deletes it when the last reference goes. The read-only flag keeps FFmpeg from writing
        // into bytes that others share.
        auto* holder = new SampleBuffer(s);
        AVBufferRef* buffer = av_buffer_create(
            const_cast<std::uint8_t*>(base), s.bytes().size(),
            [](void* opaque, std::uint8_t*) { delete static_cast<SampleBuffer*>(opaque); }, holder,
            AV_BUFFER_FLAG_READONLY);
        if (!buffer) {
            // Without a buffer the callback will not run, so the copy is deleted by hand.
            delete holder;
            return fail("Out of memory while writing " + quotedName() + ".");
        }
        // With a reference-counted buffer the encoder can take a reference instead of copying the
        // frame.
        frame->buf[0] = buffer;
        frame->format = AV_PIX_FMT_NV12;
        frame->width = p.width;
        frame->height = p.height;
        for (int i = 0; i < 2; ++i) {
            frame->data[i] = const_cast<std::uint8_t*>(base) + p.planeOffset[i];
            frame->linesize[i] = p.planeStride[i];
        }
        frame->pts = pts;
        lastVideoPts = pts;
        sendFrame(frame.get());
        // Gives up this side's reference, so the sample's bytes live only as long as the encoder
        // needs them.
        av_frame_unref(frame.get());
        return;
    }
    // The call reuses the old context or frees it and makes another when sizes or format differ;
    // release() therefore gives up ownership first.
    sws.reset(sws_getCachedContext(sws.release(), p.width, p.height, avPixelFormat(p.format), encoder->width,
                                   encoder->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) return fail("Couldn't scale the video of " + quotedName() + ".");
    {
        // RGB comes in at full range; every Y'CbCr here is BT.709 video range, as the stream is tagged.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Set for every picture, because the context may be new. The ranges are 1 for full and 0
        // for video; 1 << 16 is a factor of 1.0 for contrast and saturation.
        sws_setColorspaceDetails(sws.get(), bt709, p.format == PixelFormat::bgra ? 1 : 0, bt709, 0, 0, 1 << 16,
                                 1 << 16);
    }
    av_frame_unref(frame.get());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = encoder->width;
    frame->height = encoder->height;
    int rc = av_frame_get_buffer(frame.get(), 0);
    if (rc < 0) return fail("Out of memory while writing " + quotedName() + ".");
    // swscale looks at four plane slots; those the layout does not use stay null.
    const std::uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (int i = 0; i < p.planeCount; ++i) {
        src[i] = base + p.planeOffset[i];
        srcStride[i] = p.planeStride[i];
    }
    sws_scale(sws.get(), src, srcStride, 0, p.height, frame->data, frame->linesize);
    frame->pts = pts;
    lastVideoPts = pts;
    sendFrame(frame.get());
}

// Sends one frame and collects every packet that is ready, so the encoder has room for the next
// frame. A null frame tells it to give out all it still holds.
void TrackWriter::Impl::sendFrame(AVFrame* f) {
    int rc = avcodec_send_frame(encoder.get(), f);
    if (rc < 0 && rc != AVERROR_EOF) return fail("Couldn't encode " + quotedName() + ": " + ffmpegText(rc));
    for (;;) {
        rc = avcodec_receive_packet(encoder.get(), packet.get());
        // EAGAIN means that it wants more input, EOF that it has been drained; neither is a
        // failure.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) return fail("Couldn't encode " + quotedName() + ": " + ffmpegText(rc));
        queuePacket(packet.get());
        // Usually empty by now, as queuePacket() moves the contents out; after a failure there it
        // may not be.
        av_packet_unref(packet.get());
        if (failed()) return;
    }
}

// Converts a packet's times to the track's units, writes the packet held before it, now that its
// end is known, and holds this one instead.
void TrackWriter::Impl::queuePacket(AVPacket* p) {
    p->stream_index = stream->index;
    av_packet_rescale_ts(p, encoder->time_base, stream->time_base);
    if (p->dts == AV_NOPTS_VALUE) p->dts = p->pts;
    if (p->pts == AV_NOPTS_VALUE) p->pts = p->dts;
    // Each packet starts after the one before ends. Only a packet after a stall
    // (written with a nominal duration) can start earlier; it moves by less than a frame.
    const std::int64_t notBefore = held ? held->dts + 1 : writtenEnd;
    // At 15 pictures per second, a packet at 90,000 written during a stall ends at 96,000. If the
    // next one is stamped 93,000, both its times move by 3000, which keeps their distance.
    if (p->dts != AV_NOPTS_VALUE && notBefore != AV_NOPTS_VALUE && p->dts < notBefore) {
        const std::int64_t shift = notBefore - p->dts;
        p->dts += shift;
        p->pts += shift;
    }
    if (held) writeHeld(p->dts);
    if (failed()) return;
    held.reset(av_packet_alloc());
    if (!held) return fail("Out of memory while writing " + quotedName() + ".");
    av_packet_move_ref(held.get(), p);
}

// One picture at the expected rate, 6000 units at 15 per second, or one encoder frame of audio. At
// least 1, so that rounding cannot give a packet no length.
std::int64_t TrackWriter::Impl::nominalDuration() const {
    if (mediaType == TrackMediaType::video)
        return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(encoder->framerate), stream->time_base));
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    return std::max<std::int64_t>(1, av_rescale_q(frameSize, AVRational{1, encoder->sample_rate}, stream->time_base));
}

// Writes the held packet, lasting up to `nextDts` (the next packet's time), or,
// without one, for its own duration or a nominal one.
void TrackWriter::Impl::writeHeld(std::int64_t nextDts) {
    AVPacket* p = held.get();
    if (nextDts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE)
        p->duration = nextDts - p->dts;
    else if (p->duration <= 0 || mediaType == TrackMediaType::video)
        p->duration = nominalDuration();
    // The interval in the track's units: 10 s are 900,000 at 1/90000.
    const std::int64_t interval = static_cast<std::int64_t>(options.fragmentInterval * stream->time_base.den /
                                                            std::max(1, stream->time_base.num));
    // Flushed before the write, so the packet that reaches the interval opens the next fragment.
    if (fragmentPending && p->dts != AV_NOPTS_VALUE && p->dts - fragmentStartDts >= interval) flushFragment();
    if (failed()) return;
    if (!fragmentPending) fragmentStartDts = p->dts != AV_NOPTS_VALUE ? p->dts : 0;
    if (p->dts != AV_NOPTS_VALUE) writtenEnd = p->dts + p->duration;
    int rc = av_write_frame(format.get(), p);
    // av_write_frame leaves the packet with its caller, so it is released here, whether the write
    // worked or not.
    held.reset();
    if (rc < 0) return fail("Couldn't write " + quotedName() + ": " + ffmpegText(rc));
    fragmentPending = true;
    // The first fragment carries the header, so the file is readable from the start.
    if (++packetsWritten == 1) flushFragment();
}

// The muxer runs with frag_custom, so a fragment ends when a null packet asks for it. Only after
// its bytes have left the buffer without an error does it count as whole.
void TrackWriter::Impl::flushFragment() {
    int rc = av_write_frame(format.get(), nullptr);
    if (rc < 0) return fail("Couldn't write " + quotedName() + ": " + ffmpegText(rc));
    avio_flush(format->pb);
    // avio_flush returns nothing; a failed write shows up only in this field.
    if (format->pb->error < 0) return fail("Couldn't write " + quotedName() + ": " + ffmpegText(format->pb->error));
    fragmentPending = false;
    // keepFailedFile() cuts the file back to this point after a later failure.
    goodFileSize.store(avio_tell(format->pb));
    fragments.fetch_add(1);
}

// Empties the stages in the order the data passes them: converter, fifo, encoder, held packet,
// then the trailer. Another order would strand what an earlier stage still holds.
void TrackWriter::Impl::finishStream() {
    if (mediaType == TrackMediaType::audio && swr && !failed()) {
        // Whatever the converter still holds.
        const int channels = encoder->ch_layout.nb_channels;
        const int bytesPerSample = av_get_bytes_per_sample(encoder->sample_fmt);
        const int pending = swr_get_out_samples(swr.get(), 0);
        if (pending > 0) {
            std::vector<std::uint8_t> out(static_cast<std::size_t>(pending) * bytesPerSample * channels);
            std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
            for (int c = 0; c < channels; ++c)
                planes[c] = out.data() + static_cast<std::size_t>(c) * pending * bytesPerSample;
            // Null input makes the converter hand out its remaining samples.
            const int got = swr_convert(swr.get(), planes.data(), pending, nullptr, 0);
            if (got > 0) {
                av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(planes.data()), got);
                writtenPosition += got;
            }
        }
    }
    if (mediaType == TrackMediaType::audio && audioStarted) encodeAudio(true);
    if (failed()) return;
    // An encoder that has seen no input is not asked to drain.
    if (packetsWritten > 0 || held || audioStarted || lastVideoPts != INT64_MIN) sendFrame(nullptr);
    if (failed()) return;
    if (held) writeHeld(AV_NOPTS_VALUE);
    if (failed()) return;
    int rc = av_write_trailer(format.get());
    if (rc < 0) return fail("Couldn't finish " + quotedName() + ": " + ffmpegText(rc));
    if (format->pb) {
        // Flushed and checked before closing, so a write error in the last bytes is reported with
        // its own text.
        avio_flush(format->pb);
        if (format->pb->error < 0)
            return fail("Couldn't finish " + quotedName() + ": " + ffmpegText(format->pb->error));
        // Also sets the pointer to null, so later clean-up does not close the file a second time.
        rc = avio_closep(&format->pb);
        if (rc < 0) return fail("Couldn't finish " + quotedName() + ": " + ffmpegText(rc));
    }
    // The trailer has completed the open fragment, so it counts as written.
    if (fragmentPending) fragments.fetch_add(1);
    fragmentPending = false;
}

TrackWriter::TrackWriter(std::filesystem::path url, TrackFileType fileType, TrackMediaType mediaType, Settings settings)
    : TrackWriter(std::move(url), fileType, mediaType, std::move(settings), Options{}) {}

TrackWriter::TrackWriter(std::filesystem::path url, TrackFileType fileType, TrackMediaType mediaType, Settings settings,
                         Options options)
    : impl_(std::make_unique<Impl>()) {
    media::routeLibraryLog();
    impl_->url = std::move(url);
    impl_->fileType = fileType;
    impl_->mediaType = mediaType;
    impl_->settings = std::move(settings);
    impl_->options = options;
    // Zero or a negative interval falls back to 10 s.
    if (impl_->options.fragmentInterval <= 0) impl_->options.fragmentInterval = 10.0;
    // Audio may queue 512 buffers but video only 8, since each waiting picture keeps a whole image
    // in memory.
    impl_->capacity =
        options.queueCapacity > 0 ? options.queueCapacity : (mediaType == TrackMediaType::audio ? 512 : 8);
    std::error_code ignored;
    // An earlier file under this name is removed even if the set-up below then throws.
    std::filesystem::remove(impl_->url, ignored);
    impl_->setUp();
}

TrackWriter::~TrackWriter() {
    if (!impl_) return;
    // A thread that is still joinable when destroyed ends the program, so a writer nobody finished
    // is finished here, which also completes its file.
    if (!impl_->finished) finish();
}

// Read without a lock by the encoder thread, so it has to be set before startWriting().
void TrackWriter::setFailureHandler(std::function<void(const std::string&)> handler) {
    impl_->failureHandler = std::move(handler);
}

// Opens the file, writes the header and starts the encoder thread. A second call opens nothing and
// just tells whether the writer is writing.
bool TrackWriter::startWriting() {
    Impl& d = *impl_;
    if (d.status.load() != TrackWriterStatus::unknown) return d.status.load() == TrackWriterStatus::writing;
    // "file:" keeps a name with a colon from being read as another protocol.
    const std::string target = "file:" + std::filesystem::absolute(d.url).string();
    int rc = avio_open(&d.format->pb, target.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        d.fail("Couldn't create " + d.quotedName() + ": " + ffmpegText(rc));
        return false;
    }
    AVDictionary* opts = nullptr;
    // delay_moov (not empty_moov) keeps each track's own start time.
    av_dict_set(&opts, "movflags", "frag_custom+delay_moov", 0);
    // The empty edit that holds a late track's start is counted in the movie
    // timescale: at the track's own rate it is exact, not rounded to 1 ms.
    const int movieTimescale = d.mediaType == TrackMediaType::audio ? d.encoder->sample_rate : videoTimescale;
    av_dict_set_int(&opts, "movie_timescale", movieTimescale, 0);
    rc = avformat_write_header(d.format.get(), &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        d.fail("Couldn't write " + d.quotedName() + ": " + ffmpegText(rc));
        return false;
    }
    // The muxer may have changed the track's time base.
    d.status.store(TrackWriterStatus::writing);
    // The status is already set at this point, so a failure on the new thread cannot be
    // overwritten by it.
    d.thread = std::thread([&d] { d.run(); });
    return true;
}

// Has to come before the first append(), as the encoder thread reads the value without a lock. An
// invalid time leaves the old start in place.
void TrackWriter::startSession(MediaTime sessionStart) {
    if (sessionStart.isValid()) impl_->sessionStart = sessionStart;
}

// With one appending thread, a yes holds until its next append(), since the encoder thread only
// takes samples out.
bool TrackWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(impl_->queueMutex);
    return static_cast<int>(impl_->queue.size()) < impl_->capacity;
}

// Counts and checks a sample and queues it. When the queue is full, a real-time source loses the
// sample, while any other caller waits for room.
void TrackWriter::append(const SampleBuffer& sample) {
    Impl& d = *impl_;
    d.received.fetch_add(1);
    if (d.status.load() != TrackWriterStatus::writing || d.finished) {
        d.dropped.fetch_add(1);
        return;
    }
    std::unique_lock lock(d.queueMutex);
    if (static_cast<int>(d.queue.size()) >= d.capacity) {
        if (d.options.expectsMediaDataInRealTime) {
            d.dropped.fetch_add(1);
            return;
        }
        // Also ends when the status leaves writing, or a failed encoder would block the caller.
        d.roomCv.wait(lock, [&] {
            return static_cast<int>(d.queue.size()) < d.capacity || d.status.load() != TrackWriterStatus::writing;
        });
        if (d.status.load() != TrackWriterStatus::writing) {
            d.dropped.fetch_add(1);
            return;
        }
    }
    const MediaTime pts = sample.presentationTime();
    if (d.lastEnd.isValid() && pts.isValid() && pts < d.lastEnd) {
        d.dropped.fetch_add(1);
        return;
    }
    if (!d.accepts(sample)) return;  // refused by the input: no counter moves
    // The copy shares the sample's bytes, so the caller must not change them afterwards.
    d.queue.push_back(sample);
    lock.unlock();
    d.workCv.notify_one();
    d.appended.fetch_add(1);
    const MediaTime dur = sample.duration();
    // A sample without a duration is taken to last 1/600 s, so the next one has to start at least
    // that much later.
    const MediaTime end = (dur.isValid() && dur > MediaTime::zero()) ? pts + dur : pts + MediaTime(1, 600);
    // Locked again because lastEnd() may be called from another thread.
    std::lock_guard endLock(d.queueMutex);
    d.lastEnd = end;
}

// Lets the encoder thread work off the queue, then keeps or removes the file. True means that a
// usable file remains, which includes a failed track with at least one whole fragment.
bool TrackWriter::finish() {
    Impl& d = *impl_;
    // A repeated call only reports the outcome again.
    if (d.finished) {
        return d.status.load() == TrackWriterStatus::completed ||
               (d.status.load() == TrackWriterStatus::failed && d.appended.load() > 0 && d.fragments.load() > 0);
    }
    d.finished = true;
    const TrackWriterStatus before = d.status.load();
    const std::string err = d.error();
    Log::line(d.name() + ": received " + std::to_string(d.received.load()) + ", written " +
              std::to_string(d.appended.load()) + ", dropped " + std::to_string(d.dropped.load()) + ", status " +
              std::to_string(static_cast<int>(before)) + ", error " + (err.empty() ? "none" : err));

    auto stopThread = [&d] {
        {
            std::lock_guard lock(d.queueMutex);
            // Changed under the lock, so the thread cannot miss it between testing its condition
            // and going to sleep.
            d.closing = true;
        }
        d.workCv.notify_all();
        d.roomCv.notify_all();
        // Not joinable if startWriting() did not get as far as starting the thread. After the
        // join, the encoder thread's fields can be read without a lock.
        if (d.thread.joinable()) d.thread.join();
    };
    auto removeFile = [&d] {
        if (d.format && d.format->pb) avio_closep(&d.format->pb);
        std::error_code ignored;
        std::filesystem::remove(d.url, ignored);
    };

    if (before == TrackWriterStatus::writing && d.appended.load() >= 1) {
        stopThread();
        // Checked anew, because encoding the rest of the queue or writing the trailer may have
        // failed since `before` was read.
        if (!d.failed()) {
            d.status.store(TrackWriterStatus::completed);
            return true;
        }
        return d.keepFailedFile();
    }
    if (before == TrackWriterStatus::writing) {
        // Nothing appended: cancel.
        {
            std::lock_guard lock(d.queueMutex);
            d.queue.clear();
        }
        d.status.store(TrackWriterStatus::cancelled);
        stopThread();
        // Only after the join, since the thread still uses the file until then.
        removeFile();
        return false;
    }
    // Reached when the writer was not started or had already failed; a failed one keeps its whole
    // fragments if any sample was accepted.
    stopThread();
    if (before == TrackWriterStatus::failed && d.appended.load() >= 1) return d.keepFailedFile();
    removeFile();
    return false;
}

const std::filesystem::path& TrackWriter::url() const { return impl_->url; }
std::int64_t TrackWriter::appendedCount() const { return impl_->appended.load(); }
std::int64_t TrackWriter::receivedCount() const { return impl_->received.load(); }
std::int64_t TrackWriter::droppedCount() const { return impl_->dropped.load(); }
// A time consists of several fields, so the lock keeps a reader from seeing one half updated.
MediaTime TrackWriter::lastEnd() const {
    std::lock_guard lock(impl_->queueMutex);
    return impl_->lastEnd;
}
TrackWriterStatus TrackWriter::status() const { return impl_->status.load(); }
std::string TrackWriter::error() const { return impl_->error(); }
std::int64_t TrackWriter::fragmentsWritten() const { return impl_->fragments.load(); }

}  // namespace murmelode
