/*
 * Decodes one audio stream of a file into float planes in the mix's format, placed on a timeline
 * that begins at `origin`. A track is built with its own demuxer and first packet; start() must
 * run before addInto(), which repeats step() until enough samples are buffered or the input ends.
 * A step feeds waiting silence, else a placed frame, else decodes and places the next one.
 * Placement compares a frame's time with the input samples already fed, so gaps, overlaps and
 * changes of sample rate are all measured against one running position.
 */
#include "Recording/MediaAudioTrack.h"

#include "Core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace murmelode::media {

namespace {

// Frames that start within this distance of where the previous one ended are
// taken as continuous: time stamps from a live capture jitter by a few
// milliseconds, and filling or trimming each wobble would click. Anything
// further off is a real gap (filled with silence) or overlap (trimmed).
constexpr double kPlacementTolerance = 0.02;

// A seek for a time range lands this far before the range so that the decoder
// has settled (AAC needs the preceding frame) before the first kept sample.
constexpr double kSeekPreroll = 0.5;

// Silence and converted audio are produced in pieces of at most this many
// samples so that a long gap never sits in memory at once.
constexpr int kChunk = 8192;

// Probes with avformat_find_stream_info, which reads ahead in the file, only when some audio
// stream still lacks a sample rate or channel count after opening.
InputContext openInput(const std::filesystem::path& file) {
    InputContext input = openInputFile(file);
    bool complete = true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
            complete = false;
    }
    if (!complete) {
        int ret = avformat_find_stream_info(input.get(), nullptr);
        if (ret < 0) throw MediaError("Could not read “" + file.filename().string() + "”", ret);
    }
    return input;
}

// Spares the demuxer work on the other streams; the readers below still compare stream_index and
// drop foreign packets.
void keepOnly(AVFormatContext* input, int stream) {
    for (unsigned i = 0; i < input->nb_streams; ++i)
        input->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

// The first packet of `stream`, or none when the stream holds no readable packet.
Packet firstPacket(AVFormatContext* input, int stream) {
    Packet packet = makePacket();
    for (;;) {
        if (int ret = av_read_frame(input, packet.get()); ret < 0) {
            // An error that endsReadingEarly() accepts means there is no packet, so open() leaves
            // the track out; other errors throw.
            if (endsReadingEarly(ret)) return nullptr;
            const std::string name = input->url ? std::filesystem::path(input->url).filename().string() : "audio";
            throw MediaError("Could not read “" + name + "”", ret);
        }
        if (packet->stream_index == stream) {
            // A damaged first packet counts as an empty stream unless ioFailure() reports a read
            // error, which must not look like a track without sound.
            if (packet->flags & AV_PKT_FLAG_CORRUPT) {
                if (int failure = ioFailure(input)) throw MediaError("Could not read the audio", failure);
                return nullptr;
            }
            return packet;
        }
        av_packet_unref(packet.get());
    }
}

// Only running out of memory stops a track; other decoder errors are treated as damage and passed
// over.
bool isFatal(int code) { return code == AVERROR(ENOMEM); }

}  // namespace

// --- PlanarBuffer

std::vector<float*> PlanarBuffer::reserveBack(int count) {
    // Consumed samples are erased only once they fill half the plane, which keeps the moving
    // cheap: with 6000 of 10000 consumed, 4000 are moved.
    if (start_ > 0 && start_ >= static_cast<std::int64_t>(planes_.front().size()) / 2) {
        for (auto& plane : planes_) plane.erase(plane.begin(), plane.begin() + start_);
        start_ = 0;
    }
    std::vector<float*> pointers;
    pointers.reserve(planes_.size());
    for (auto& plane : planes_) {
        std::size_t old = plane.size();
        plane.resize(old + static_cast<std::size_t>(count));
        // Taken after the resize, which may move the plane; the pointers hold only until the next
        // reserveBack().
        pointers.push_back(plane.data() + old);
    }
    return pointers;
}

// Cuts the unfilled end off the last reservation: 1100 reserved and 1024 filled removes 76 samples
// per plane. Nothing may be appended between the two calls.
void PlanarBuffer::commitBack(int reserved, int count) {
    for (auto& plane : planes_) plane.resize(plane.size() - static_cast<std::size_t>(reserved - count));
}

void PlanarBuffer::appendSilence(std::int64_t count) {
    reserveBack(static_cast<int>(count));  // resize fills with zeros
}

// Adds to the mix instead of overwriting it, so several tracks can sum into the same planes.
// `count` must not exceed size(), which addInto() ensures; the consumed samples stay until
// reserveBack() erases them.
void PlanarBuffer::addFrontInto(float* const* mix, int count) {
    for (std::size_t c = 0; c < planes_.size(); ++c) {
        const float* from = planes_[c].data() + start_;
        float* to = mix[c];
        for (int i = 0; i < count; ++i) to[i] += from[i];
    }
    start_ += count;
}

// --- AudioTrack

std::vector<std::unique_ptr<AudioTrack>> AudioTrack::open(const std::filesystem::path& file) {
    std::vector<std::unique_ptr<AudioTrack>> tracks;
    InputContext listing = openInput(file);
    std::vector<int> streams;
    for (unsigned i = 0; i < listing->nb_streams; ++i)
        if (listing->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) streams.push_back(static_cast<int>(i));
    // The demuxer that listed the streams goes to the first one; `listing` is null after the move,
    // so each later stream opens the file again.
    for (int stream : streams) {
        // Each track reads through a demuxer of its own, so tracks never wait on one another.
        InputContext input = listing ? std::move(listing) : openInput(file);
        keepOnly(input.get(), stream);
        Packet first = firstPacket(input.get(), stream);
        if (!first) continue;  // an empty track adds nothing
        tracks.push_back(std::unique_ptr<AudioTrack>(new AudioTrack(file, std::move(input), stream, std::move(first))));
    }
    return tracks;
}

// Gives a fresh track at the beginning of the file, with no decoder or position carried over, so
// it needs its own start(). The stream index is checked again because the file is opened anew.
// Unlike open(), it returns a track even when no first packet was found.
std::unique_ptr<AudioTrack> AudioTrack::reopen() const {
    InputContext input = openInput(file_);
    if (stream_ >= static_cast<int>(input->nb_streams))
        throw MediaError("Could not read “" + file_.filename().string() + "”", AVERROR_STREAM_NOT_FOUND);
    keepOnly(input.get(), stream_);
    Packet first = firstPacket(input.get(), stream_);
    return std::unique_ptr<AudioTrack>(new AudioTrack(file_, std::move(input), stream_, std::move(first)));
}

// The end in seconds as the container states it, without decoding: the stream's own figures first,
// then the whole file's, else 0. A start of 1024 and a duration of 96000 in 1/48000 s units give
// 97024 / 48000, about 2.02 s.
double AudioTrack::statedEnd() const {
    const AVStream* st = input_->streams[stream_];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return static_cast<double>(start + st->duration) * av_q2d(st->time_base);
    }
    if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
        const std::int64_t start = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;
        return static_cast<double>(start + input_->duration) / AV_TIME_BASE;
    }
    return 0;
}

// Leaves the decoder to start(); the single plane of buffer_ is a placeholder until the mix's
// channel count is known.
AudioTrack::AudioTrack(std::filesystem::path file, InputContext input, int stream, Packet first)
    : file_(std::move(file)),
      input_(std::move(input)),
      stream_(stream),
      pending_(std::move(first)),
      packet_(makePacket()),
      frame_(makeFrame()),
      buffer_(1) {}

AudioTrack::~AudioTrack() {
    // av_samples_alloc puts all planes in one block, so freeing the first plane's pointer frees
    // them all.
    if (silenceData_) av_freep(&silenceData_);
    av_channel_layout_uninit(&inputLayout_);
}

void AudioTrack::start(double origin, MixFormat format) {
    format_ = format;
    origin_ = origin;
    buffer_ = PlanarBuffer(format.channels);
    AVStream* st = input_->streams[stream_];
    timeBase_ = av_q2d(st->time_base);
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    std::string name = "“" + file_.filename().string() + "”";
    if (!codec) throw MediaError("No decoder for the audio of " + name, AVERROR_DECODER_NOT_FOUND);
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    int ret = avcodec_parameters_to_context(decoder_.get(), st->codecpar);
    if (ret < 0) throw MediaError("Could not set up the decoder of " + name, ret);
    // The decoder needs the unit of packet times to correct a frame's time when it drops leading
    // samples.
    decoder_->pkt_timebase = st->time_base;
    ret = avcodec_open2(decoder_.get(), codec, nullptr);
    if (ret < 0) throw MediaError("Could not open the decoder of " + name, ret);

    // Seeks only when the first packet lies more than the preroll before the range. An origin of
    // 10 s aims at 9.5 s, and BACKWARD lands at or before that; place() trims what comes too
    // early.
    if (origin > kSeekPreroll && pending_ && pending_->pts != AV_NOPTS_VALUE &&
        pending_->pts * timeBase_ < origin - kSeekPreroll) {
        auto target = static_cast<std::int64_t>(std::floor((origin - kSeekPreroll) / timeBase_));
        if (av_seek_frame(input_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) >= 0) {
            // The held packet is from the start of the file and would otherwise be decoded ahead
            // of those at the new position.
            pending_.reset();
        } else {
            // Read from the start instead; the frames before the range are trimmed.
            input_ = openInput(file_);
            keepOnly(input_.get(), stream_);
            pending_.reset();
        }
    }
}

// Where the next fed sample falls, in mix samples from the origin: 44100 samples fed at 44100 Hz
// stand at 48000 in a 48 kHz mix. It counts input, not buffered output, so samples still held by
// the resampler don't look like a gap.
double AudioTrack::outputPosition() const {
    if (inputRate_ <= 0) return 0;
    return basePosition_ + static_cast<double>(fedInput_) * format_.sampleRate / inputRate_;
}

// Returns fewer than `count` only when the track has ended, and 0 from then on once the buffer is
// empty.
int AudioTrack::addInto(float* const* mix, int count) {
    while (buffer_.size() < count && !finished_) step();
    int n = static_cast<int>(std::min<std::int64_t>(count, buffer_.size()));
    if (n > 0) buffer_.addFrontInto(mix, n);
    return n;
}

void AudioTrack::step() {
    // Silence goes before the ready frame because place() sets both at once when a gap precedes
    // that frame.
    if (pendingSilence_ > 0) {
        std::int64_t n = std::min<std::int64_t>(pendingSilence_, kChunk);
        pendingSilence_ -= n;
        feedSilence(n);
        return;
    }
    // frame_ must be used up before decodeFrame() receives the next frame into it.
    if (frameReady_) {
        frameReady_ = false;
        feedFrame();
        return;
    }
    if (decodeFrame()) {
        place();
        return;
    }
    // The resampler's tail is flushed before finished_ is set, so addInto() still finds it in the
    // buffer.
    endOfInput();
    finished_ = true;
}

// Moves the input on by one packet. True means the decoder is worth asking again, even if the
// packet belonged to another stream; false comes only after the end was already signalled.
bool AudioTrack::readPacket() {
    if (demuxEnded_) return false;
    if (pending_) {
        Packet packet = std::move(pending_);
        sendPacket(packet.get());
        return true;
    }
    int ret = av_read_frame(input_.get(), packet_.get());
    if (ret < 0) {
        // A failing disk or network folder must not pass for the end of the recording.
        if (!endsReadingEarly(ret)) throw MediaError("Could not read “" + file_.filename().string() + "”", ret);
        if (ret != AVERROR_EOF)
            Log::line(file_.filename().string() + ": reading stopped at a damaged end: " + errorText(ret));
        // Still returns true, so that decodeFrame() collects the frames the decoder holds back.
        endDemux();
        return true;
    }
    if (packet_->stream_index != stream_) {
        av_packet_unref(packet_.get());
        return true;
    }
    if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
        if (int failure = ioFailure(input_.get()))
            throw MediaError("Could not read “" + file_.filename().string() + "”", failure);
        // A packet cut short by the end of the file: the track ends before it.
        Log::line(file_.filename().string() + ": reading stopped at a truncated packet");
        av_packet_unref(packet_.get());
        endDemux();
        return true;
    }
    sendPacket(packet_.get());
    av_packet_unref(packet_.get());
    return true;
}

void AudioTrack::endDemux() {
    demuxEnded_ = true;
    // A null packet switches the decoder to draining: it gives out its remaining frames and then
    // reports AVERROR_EOF.
    int ret = avcodec_send_packet(decoder_.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF && isFatal(ret))
        throw MediaError("Could not decode “" + file_.filename().string() + "”", ret);
}

// Reached only after the decoder asked for input with EAGAIN, so it has room for the packet.
void AudioTrack::sendPacket(AVPacket* packet) {
    int ret = avcodec_send_packet(decoder_.get(), packet);
    if (ret >= 0) return;
    if (isFatal(ret)) throw MediaError("Could not decode “" + file_.filename().string() + "”", ret);
    // A damaged packet is left out; the next frame's time places what follows.
    if (!reportedDamage_) {
        Log::line(file_.filename().string() + ": skipped a damaged audio packet: " + errorText(ret));
        // Shared with decodeFrame(), so a badly damaged file logs one such line per track instead
        // of one per packet.
        reportedDamage_ = true;
    }
}

// Asks for a frame first and reads a packet only on EAGAIN, since one packet may yield several
// frames or none. True leaves the frame in frame_; damaged frames are passed over.
bool AudioTrack::decodeFrame() {
    for (;;) {
        int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (ret >= 0) return true;
        if (ret == AVERROR(EAGAIN)) {
            if (!readPacket()) return false;
            continue;
        }
        if (ret == AVERROR_EOF) return false;
        if (isFatal(ret)) throw MediaError("Could not decode “" + file_.filename().string() + "”", ret);
        if (!reportedDamage_) {
            Log::line(file_.filename().string() + ": skipped a damaged audio frame: " + errorText(ret));
            reportedDamage_ = true;
        }
    }
}

// Decides from the frame's time whether silence goes before it, its beginning is cut, or it simply
// follows on. It only records the decision; later steps feed the samples.
void AudioTrack::place() {
    const AVFrame* f = frame_.get();
    if (f->nb_samples <= 0) return;
    // Must come before the position is compared, because silence and trim are counted at the input
    // rate set here.
    if (!resampler_ || f->sample_rate != inputRate_ || f->format != inputFormat_ ||
        av_channel_layout_compare(&f->ch_layout, &inputLayout_) != 0)
        setUpResampler();
    frameOffset_ = 0;
    frameReady_ = true;
    std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (pts == AV_NOPTS_VALUE) {
        placedFirst_ = true;
        return;  // no time of its own: follows on
    }
    const double rate = format_.sampleRate;
    double target = (static_cast<double>(pts) * timeBase_ - origin_) * rate;  // in mix samples
    double offset = target - outputPosition();
    // The first kept frame sets where the track lies on the timeline: it goes
    // exactly to its time, however little the timeline's start cuts into it.
    const double tolerance = placedFirst_ ? kPlacementTolerance * rate : 0.0;
    if (offset > tolerance) {
        // Turned into input samples because silence passes through the resampler like sound: an
        // offset of 4800 at 48 kHz becomes 4410 at 44.1 kHz.
        pendingSilence_ = std::llround(offset * inputRate_ / rate);
    } else if (offset < -tolerance) {
        std::int64_t trim = std::llround(-offset * inputRate_ / rate);
        // With equal rates and 1024-sample frames, a first frame 1500 early is dropped whole; the
        // next is 476 early and loses its first 476 samples. Later in a track, this also drops a
        // frame that lies wholly within audio already fed.
        if (trim >= f->nb_samples) {
            frameReady_ = false;
            return;  // wholly before the timeline's start
        }
        frameOffset_ = static_cast<int>(trim);
    }
    placedFirst_ = true;
}

void AudioTrack::setUpResampler() {
    const AVFrame* f = frame_.get();
    if (resampler_) {
        // The stream changed its form: pass on what the old resampler holds.
        flushResampler();
        // Must be taken while fedInput_ and inputRate_ still describe the old form; it keeps the
        // position unbroken across the change.
        basePosition_ = outputPosition();
        fedInput_ = 0;
        resampler_.reset();
    }
    AVChannelLayout in{};
    // These layouts are replaced by the default one for the same number of channels.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM) {
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    } else {
        av_channel_layout_copy(&in, &f->ch_layout);
    }
    AVChannelLayout out{};
    av_channel_layout_default(&out, format_.channels);
    SwrContext* raw = nullptr;
    std::string name = "“" + file_.filename().string() + "”";
    int ret = swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_FLTP, format_.sampleRate, &in,
                                  static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    // Takes ownership before the checks, so every throw below frees the context.
    Resampler resampler(raw);
    if (ret < 0) {
        av_channel_layout_uninit(&in);
        throw MediaError("Could not convert the audio of " + name, ret);
    }
    // Unity gain: mono goes into every channel at full level and a mix down is
    // the plain average (libswresample's own matrix is 3 dB lower).
    const int inChannels = in.nb_channels;
    const int outChannels = format_.channels;
    // One row per output channel: stereo to mono gives {0.5, 0.5}, mono to stereo {1, 1}.
    std::vector<double> matrix(static_cast<std::size_t>(inChannels) * outChannels, 0.0);
    bool explicitMatrix = true;
    for (int o = 0; o < outChannels; ++o) {
        for (int i = 0; i < inChannels; ++i) {
            double gain = 0;
            if (inChannels == outChannels) {
                gain = i == o ? 1.0 : 0.0;
            } else if (inChannels == 1) {
                gain = 1.0;
            } else if (outChannels == 1) {
                gain = 1.0 / inChannels;
            } else {
                explicitMatrix = false;  // surround sources: libswresample's down-mix
            }
            matrix[static_cast<std::size_t>(o) * inChannels + i] = gain;
        }
    }
    if (explicitMatrix) {
        // Has to precede swr_init, as libswresample refuses a matrix on an initialised context.
        ret = swr_set_matrix(resampler.get(), matrix.data(), inChannels);
        if (ret < 0) {
            av_channel_layout_uninit(&in);
            throw MediaError("Could not mix the audio of " + name, ret);
        }
    }
    ret = swr_init(resampler.get());
    if (ret < 0) {
        av_channel_layout_uninit(&in);
        throw MediaError("Could not convert the audio of " + name, ret);
    }
    resampler_ = std::move(resampler);
    av_channel_layout_uninit(&inputLayout_);
    // Keeps the frame's own layout, not the substituted one; place() compares against it and would
    // otherwise rebuild the resampler at every such frame.
    av_channel_layout_copy(&inputLayout_, &f->ch_layout);
    av_channel_layout_uninit(&in);
    inputRate_ = f->sample_rate;
    inputFormat_ = f->format;
    // The silence block depends on the sample format and channel count, so it is made again with
    // each resampler.
    if (silenceData_) av_freep(&silenceData_);
    silence_.assign(static_cast<std::size_t>(std::max(inChannels, 1)), nullptr);
    silenceSamples_ = kChunk;
    ret = av_samples_alloc(silence_.data(), nullptr, inChannels, silenceSamples_,
                           static_cast<AVSampleFormat>(f->format), 0);
    if (ret < 0) throw std::bad_alloc();
    silenceData_ = silence_[0];
    // Silence is not zero bytes in every format: unsigned 8-bit samples rest at 128.
    av_samples_set_silence(silence_.data(), 0, silenceSamples_, inChannels, static_cast<AVSampleFormat>(f->format));
}

void AudioTrack::feedFrame() {
    const AVFrame* f = frame_.get();
    const int count = f->nb_samples - frameOffset_;
    if (count <= 0) return;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int bytes = av_get_bytes_per_sample(fmt);
    const int channels = f->ch_layout.nb_channels;
    std::vector<const std::uint8_t*> input(static_cast<std::size_t>(std::max(channels, 1)));
    // Planar samples skip frameOffset_ in each plane, interleaved ones in a single block, hence
    // the factor `channels`: 476 stereo 16-bit samples are 476 × 2 × 2 = 1904 bytes.
    if (av_sample_fmt_is_planar(fmt)) {
        for (int c = 0; c < channels; ++c)
            input[c] = f->extended_data[c] + static_cast<std::ptrdiff_t>(frameOffset_) * bytes;
    } else {
        input[0] = f->extended_data[0] + static_cast<std::ptrdiff_t>(frameOffset_) * bytes * channels;
    }
    convert(input.data(), count);
    fedInput_ += count;
}

void AudioTrack::feedSilence(std::int64_t inputSamples) {
    // The delay must be zero as well, or the silence would overtake samples the resampler still
    // holds.
    if (inputRate_ == format_.sampleRate && swr_get_delay(resampler_.get(), inputRate_) == 0) {
        // Nothing to resample: the silence goes straight to the mix.
        buffer_.appendSilence(inputSamples);
        fedInput_ += inputSamples;
        return;
    }
    while (inputSamples > 0) {
        int n = static_cast<int>(std::min<std::int64_t>(inputSamples, silenceSamples_));
        convert(const_cast<const std::uint8_t**>(silence_.data()), n);
        fedInput_ += n;
        inputSamples -= n;
    }
}

void AudioTrack::convert(const std::uint8_t** input, int inputSamples) {
    // An upper bound that includes samples held from earlier calls, so the output always fits;
    // commitBack() returns the surplus.
    int room = swr_get_out_samples(resampler_.get(), inputSamples);
    if (room < 0) throw MediaError("Could not convert the audio of “" + file_.filename().string() + "”", room);
    auto out = buffer_.reserveBack(room);
    int got = swr_convert(resampler_.get(), reinterpret_cast<std::uint8_t**>(out.data()), room, input, inputSamples);
    if (got < 0) {
        // Gives back the whole reservation, or its zeros would stay in the buffer as sound.
        buffer_.commitBack(room, 0);
        throw MediaError("Could not convert the audio of “" + file_.filename().string() + "”", got);
    }
    buffer_.commitBack(room, got);
}

// Null input makes swr_convert give out what it holds; the loop runs until nothing more comes. A
// conversion error ends the flush without throwing.
void AudioTrack::flushResampler() {
    if (!resampler_) return;
    for (;;) {
        int room = swr_get_out_samples(resampler_.get(), 0);
        if (room <= 0) break;
        auto out = buffer_.reserveBack(room);
        int got = swr_convert(resampler_.get(), reinterpret_cast<std::uint8_t**>(out.data()), room, nullptr, 0);
        buffer_.commitBack(room, std::max(got, 0));
        if (got <= 0) break;
    }
}

void AudioTrack::endOfInput() { flushResampler(); }

}  // namespace murmelode::media
