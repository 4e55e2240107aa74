#include "Recording/MediaChunkedEncoder.h"

#include "Core/Log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace murmelode::media {

namespace {

// An encoder that has seen this much real audio before a join codes the first
// kept frame as a single pass would; shorter runs left audible error for a few
// tenths of a second after each join.
constexpr double kPrerollSeconds = 1.0;

// A piece's mix begins this many samples before the audio it encodes, and
// those are dropped: a resampler that starts afresh needs a few samples to fill
// its filter, after which its output is the single pass's, sample for sample.
constexpr std::int64_t kMixLead = 1024;

// Pieces shorter than this spend too much of their time on pre-roll; timelines
// shorter than two of them stay in one piece.
constexpr double kShortestLossyChunk = 20.0;
constexpr double kShortestLosslessChunk = 5.0;

// Pieces wait for their turn in memory, two per worker: a piece holds at most
// about this many bytes of packets. Longer pieces also cost less: a fresh
// encoder spends more time per frame until its rate control has settled.
constexpr double kLargestChunkBytes = 2.0 * 1024 * 1024;

int encoderFrameSize(const AVCodecContext* encoder) {
    const bool variable = encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    return encoder->frame_size > 0 && !variable ? encoder->frame_size : 4096;
}

bool needsPreroll(const AVCodecContext* encoder) {
    return encoder->initial_padding > 0 || (encoder->codec->capabilities & AV_CODEC_CAP_DELAY);
}

std::int64_t roundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

class TrackMix : public MixSource {
public:
    std::vector<std::unique_ptr<AudioTrack>> owned;
    std::vector<AudioTrack*> tracks;

    int addInto(float* const* mix, int count) override {
        int got = 0;
        for (AudioTrack* track : tracks) got = std::max(got, track->addInto(mix, count));
        return got;
    }
};

// A second encoder with the settings of the writer's, so that its packets fit
// the stream the writer has declared.
CodecContext openEncoderLike(const AVCodecContext* model) {
    CodecContext encoder(avcodec_alloc_context3(model->codec));
    if (!encoder) throw std::bad_alloc();
    encoder->sample_fmt = model->sample_fmt;
    encoder->sample_rate = model->sample_rate;
    int ret = av_channel_layout_copy(&encoder->ch_layout, &model->ch_layout);
    if (ret < 0) throw MediaError("Could not open the audio encoder", ret);
    encoder->time_base = model->time_base;
    encoder->bit_rate = model->bit_rate;
    encoder->bits_per_raw_sample = model->bits_per_raw_sample;
    encoder->flags = model->flags;
    ret = avcodec_open2(encoder.get(), model->codec, nullptr);
    if (ret < 0) throw MediaError("Could not open the audio encoder", ret);
    if (encoder->extradata_size != model->extradata_size ||
        (model->extradata_size > 0 &&
         std::memcmp(encoder->extradata, model->extradata, static_cast<std::size_t>(model->extradata_size)) != 0))
        throw MediaError("Could not open the audio encoder", AVERROR_BUG);
    return encoder;
}

struct Piece {
    std::vector<Packet> packets;  // timed on the timeline, in the encoder's time base
    bool last = false;            // the timeline ends inside this piece
    bool readFailed = false;
    bool writeFailed = false;
    std::string detail;
};

class ChunkedEncoding {
public:
    ChunkedEncoding(const MixSourceFactory& mixes, MediaWriter& writer, int stream, std::int64_t limit,
                    const ChunkPlan& plan, const ThreadStarter& starter)
        : starter_(starter),
          mixes_(mixes),
          writer_(writer),
          stream_(stream),
          limit_(limit),
          plan_(plan),
          model_(writer.audioEncoder()),
          frameSize_(encoderFrameSize(model_)),
          window_(2 * static_cast<std::int64_t>(plan.workers)) {}

    ChunkedOutcome run() {
        std::vector<std::thread> workers;
        std::string refusal;
        for (unsigned i = 0; i < plan_.workers; ++i) {
            try {
                workers.push_back(startThread(starter_, [this] { work(); }));
            } catch (const std::exception& e) {
                refusal = e.what();
                break;
            }
        }
        if (workers.empty()) {
            Log::line("Audio encoding on the render's own thread: no worker thread could start (" + refusal + ")");
            encodeHere();
            return outcome_;
        }
        if (workers.size() < plan_.workers)
            Log::line("Audio encoding on " + std::to_string(workers.size()) + " of " + std::to_string(plan_.workers) +
                      " worker threads: " + refusal);
        stitch();
        stopAll();
        for (auto& t : workers) t.join();
        return outcome_;
    }

private:
    void stopAll() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        stoppedAtomic_.store(true);
        changed_.notify_all();
    }

    void work() {
        for (;;) {
            std::int64_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || next_ >= end_ || next_ < written_ + window_; });
                if (stopped_ || next_ >= end_) return;
                index = next_++;
            }
            Piece piece;
            bool needed = true;
            try {
                needed = encodePiece(index, piece);
            } catch (const std::exception& e) {
                piece.packets.clear();
                piece.writeFailed = true;
                piece.detail = e.what();
            }
            std::lock_guard lock(mutex_);
            if (!needed) continue;
            if (piece.last || piece.readFailed || piece.writeFailed) {
                end_ = std::min(end_, index + 1);
                endAtomic_.store(end_);
            }
            done_.emplace(index, std::move(piece));
            changed_.notify_all();
        }
    }

    // Without workers: each piece encoded and written in turn.
    void encodeHere() {
        for (std::int64_t index = 0;; ++index) {
            Piece piece;
            try {
                encodePiece(index, piece);
            } catch (const std::exception& e) {
                piece.packets.clear();
                piece.writeFailed = true;
                piece.detail = e.what();
            }
            if (!writePiece(piece)) return;
        }
    }

    bool abandoned(std::int64_t index) const { return stoppedAtomic_.load() || index >= endAtomic_.load(); }

    // Encodes one piece into `piece`; false when the piece turned out not to be needed.
    bool encodePiece(std::int64_t index, Piece& piece) {
        const std::int64_t start = index * plan_.chunkSamples;
        std::int64_t end = start + plan_.chunkSamples;
        if (limit_ >= 0) end = std::min(end, limit_);
        const std::int64_t from = std::max<std::int64_t>(0, start - plan_.prerollSamples);
        std::int64_t upto = end + plan_.prerollSamples;
        if (limit_ >= 0) upto = std::min(upto, limit_);

        const std::int64_t mixFrom = index > 0 ? std::max<std::int64_t>(0, from - kMixLead) : 0;

        std::unique_ptr<MixSource> source;
        CodecContext encoder;
        Frame frame;
        Packet packet;
        try {
            source = mixes_(mixFrom);
        } catch (const std::exception& e) {
            piece.readFailed = true;
            piece.detail = e.what();
            return true;
        }
        const int channels = model_->ch_layout.nb_channels;
        const int caps = model_->codec->capabilities;
        const bool padLast = !(caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels),
                                               std::vector<float>(static_cast<std::size_t>(frameSize_)));
        std::vector<float*> pointers;
        for (auto& plane : planes) pointers.push_back(plane.data());

        auto failWrite = [&](const char* what, int code) {
            piece.writeFailed = true;
            piece.detail = MediaError(what, code).what();
        };
        // Keeps what the encoder has ready that begins at or after the piece's start.
        auto drain = [&]() -> bool {
            for (;;) {
                int r = avcodec_receive_packet(encoder.get(), packet.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
                if (r < 0) {
                    failWrite("Could not encode the audio", r);
                    return false;
                }
                if (packet->pts != AV_NOPTS_VALUE) packet->pts += from;
                if (packet->dts != AV_NOPTS_VALUE) packet->dts += from;
                const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (index == 0 || at >= start) {
                    Packet kept = makePacket();
                    av_packet_move_ref(kept.get(), packet.get());
                    piece.packets.push_back(std::move(kept));
                } else {
                    av_packet_unref(packet.get());
                }
            }
        };

        try {
            encoder = openEncoderLike(model_);
            frame = makeFrame();
            packet = makePacket();
        } catch (const MediaError& e) {
            piece.writeFailed = true;
            piece.detail = e.what();
            return true;
        }
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        int ret = av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->nb_samples = frameSize_;
        if (ret >= 0) ret = av_frame_get_buffer(frame.get(), 0);
        if (ret < 0) {
            failWrite("Could not encode the audio", ret);
            return true;
        }

        std::int64_t position = mixFrom;
        bool ended = false;  // the timeline ends at `position`
        while (position < from) {
            const int wanted = static_cast<int>(std::min<std::int64_t>(frameSize_, from - position));
            int got = 0;
            try {
                got = source->addInto(pointers.data(), wanted);
            } catch (const std::exception& e) {
                piece.readFailed = true;
                piece.detail = e.what();
                return true;
            }
            position += got;
            if (got < wanted) {
                ended = true;
                break;
            }
        }
        while (!ended && position < upto) {
            if (abandoned(index)) return false;
            const int wanted = static_cast<int>(std::min<std::int64_t>(frameSize_, upto - position));
            for (auto& plane : planes) std::fill(plane.begin(), plane.end(), 0.0f);
            int got = 0;
            try {
                got = source->addInto(pointers.data(), wanted);
            } catch (const std::exception& e) {
                piece.readFailed = true;
                piece.detail = e.what();
                return true;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            frame->nb_samples = frameSize_;
            ret = av_frame_make_writable(frame.get());
            if (ret < 0) {
                failWrite("Could not encode the audio", ret);
                return true;
            }
            const int count = padLast ? frameSize_ : got;
            fillFrame(frame.get(), planes, count);
            frame->nb_samples = count;
            frame->pts = position - from;
            ret = avcodec_send_frame(encoder.get(), frame.get());
            if (ret < 0) {
                failWrite("Could not encode the audio", ret);
                return true;
            }
            if (!drain()) return true;
            position += got;
            if (got < wanted) {
                ended = true;  // every track has ended
                break;
            }
        }
        if (limit_ >= 0 && position >= limit_) ended = true;
        piece.last = ended && position <= end;
        // Flushed also short of the end, so that every packet before the piece's
        // end is out whatever the encoder's delay.
        ret = avcodec_send_frame(encoder.get(), nullptr);
        if (ret < 0 && ret != AVERROR_EOF) {
            failWrite("Could not encode the audio", ret);
            return true;
        }
        if (!drain()) return true;
        if (!piece.last) {
            // What was coded after the piece's end belongs to the next piece.
            while (!piece.packets.empty()) {
                const AVPacket* p = piece.packets.back().get();
                const std::int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
                if (at < end) break;
                piece.packets.pop_back();
            }
        }
        return true;
    }

    // Hands one piece's packets to the writer; false when nothing after it is wanted
    // (it failed, writing failed, or it was the last).
    bool writePiece(Piece& piece) {
        if (piece.readFailed || piece.writeFailed) {
            outcome_.readFailed = piece.readFailed;
            outcome_.writeFailed = piece.writeFailed;
            outcome_.detail = std::move(piece.detail);
            return false;
        }
        for (Packet& p : piece.packets) {
            int r = writer_.write(stream_, p.get(), model_->time_base);
            if (r < 0) {
                if (r != AVERROR_EXIT) {
                    outcome_.writeFailed = true;
                    outcome_.detail = MediaError("Could not write the audio", r).what();
                }
                return false;
            }
        }
        return !piece.last;
    }

    // Writes the pieces in order, each once the ones before it are written.
    void stitch() {
        for (std::int64_t index = 0;; ++index) {
            Piece piece;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_.count(index) > 0 || index >= end_; });
                auto found = done_.find(index);
                if (found == done_.end()) return;
                piece = std::move(found->second);
                done_.erase(found);
            }
            if (!writePiece(piece)) return;
            std::lock_guard lock(mutex_);
            written_ = index + 1;
            changed_.notify_all();
        }
    }

    const ThreadStarter& starter_;
    const MixSourceFactory& mixes_;
    MediaWriter& writer_;
    const int stream_;
    const std::int64_t limit_;
    const ChunkPlan plan_;
    const AVCodecContext* model_;
    const int frameSize_;
    // Pieces that may be encoded ahead of the one being written: enough that a
    // worker that falls behind (a busy machine) leaves the others something to do.
    const std::int64_t window_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, Piece> done_;
    std::int64_t next_ = 0;                                        // the next piece to hand to a worker
    std::int64_t written_ = 0;                                     // pieces written so far
    std::int64_t end_ = std::numeric_limits<std::int64_t>::max();  // no piece from here on is needed
    bool stopped_ = false;
    // Read without the lock by the workers between frames.
    std::atomic<std::int64_t> endAtomic_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<bool> stoppedAtomic_{false};
    ChunkedOutcome outcome_;
};

}  // namespace

void fillFrame(AVFrame* frame, const std::vector<std::vector<float>>& mix, int count) {
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const int channels = static_cast<int>(mix.size());
    const bool planar = av_sample_fmt_is_planar(fmt);
    auto clip = [](float v) { return std::clamp(v, -1.0f, 1.0f); };
    for (int c = 0; c < channels; ++c) {
        const float* from = mix[c].data();
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_FLT: {
                auto* to = reinterpret_cast<float*>(frame->extended_data[planar ? c : 0]);
                for (int i = 0; i < count; ++i) to[planar ? i : i * channels + c] = from[i];
                break;
            }
            case AV_SAMPLE_FMT_S32: {
                auto* to = reinterpret_cast<std::int32_t*>(frame->extended_data[planar ? c : 0]);
                for (int i = 0; i < count; ++i)
                    to[planar ? i : i * channels + c] =
                        static_cast<std::int32_t>(std::lrint(static_cast<double>(clip(from[i])) * 2147483647.0));
                break;
            }
            case AV_SAMPLE_FMT_S16: {
                auto* to = reinterpret_cast<std::int16_t*>(frame->extended_data[planar ? c : 0]);
                for (int i = 0; i < count; ++i)
                    to[planar ? i : i * channels + c] = static_cast<std::int16_t>(std::lrint(clip(from[i]) * 32767.0f));
                break;
            }
            default: break;  // the encoders we open take one of the above
        }
    }
}

MixSourceFactory trackMixes(std::vector<std::unique_ptr<AudioTrack>>& tracks, double origin, MixFormat format) {
    std::vector<AudioTrack*> originals;
    for (auto& track : tracks) originals.push_back(track.get());
    auto originalsTaken = std::make_shared<std::atomic<bool>>(false);
    return [originals, origin, format, originalsTaken](std::int64_t from) -> std::unique_ptr<MixSource> {
        auto mix = std::make_unique<TrackMix>();
        if (from == 0 && !originalsTaken->exchange(true)) {
            mix->tracks = originals;
            return mix;
        }
        for (const AudioTrack* original : originals) {
            std::unique_ptr<AudioTrack> track = original->reopen();
            track->start(origin + static_cast<double>(from) / format.sampleRate, format);
            mix->tracks.push_back(track.get());
            mix->owned.push_back(std::move(track));
        }
        return mix;
    };
}

std::int64_t estimatedMixLength(const std::vector<std::unique_ptr<AudioTrack>>& tracks, double origin,
                                MixFormat format) {
    double end = 0;
    for (const auto& track : tracks) end = std::max(end, track->statedEnd() - origin);
    if (!std::isfinite(end) || end <= 0) return 0;
    return std::llround(end * format.sampleRate);
}

ChunkPlan planChunks(const AVCodecContext* encoder, std::int64_t estimatedLength, unsigned workers,
                     double chunkSeconds) {
    ChunkPlan plan;
    const int rate = encoder->sample_rate;
    const std::int64_t frame = encoderFrameSize(encoder);
    const bool preroll = needsPreroll(encoder);
    plan.prerollSamples = preroll ? roundUp(std::llround(kPrerollSeconds * rate), frame) : 0;
    unsigned cores = workers > 0 ? workers : std::max(1u, std::thread::hardware_concurrency());

    std::int64_t chunk = 0;
    if (chunkSeconds > 0) {
        chunk = roundUp(std::max<std::int64_t>(1, std::llround(chunkSeconds * rate)), frame);
    } else {
        const auto shortest =
            static_cast<std::int64_t>((preroll ? kShortestLossyChunk : kShortestLosslessChunk) * rate);
        // Lossless: reckoned at half the uncompressed size.
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(encoder->codec_id);
        const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
        const double bytesPerSecond = !lossless && encoder->bit_rate > 0
                                          ? static_cast<double>(encoder->bit_rate) / 8
                                          : static_cast<double>(rate) * encoder->ch_layout.nb_channels *
                                                std::max(2, (encoder->bits_per_raw_sample + 7) / 8) / 2;
        const auto longest = std::max<std::int64_t>(shortest, std::llround(kLargestChunkBytes / bytesPerSecond * rate));
        if (cores < 2 || estimatedLength < 2 * shortest) return ChunkPlan{};
        // Whole rounds of one piece per worker, each piece as long as allowed.
        const std::int64_t perRound = static_cast<std::int64_t>(cores) * longest;
        const std::int64_t rounds = (estimatedLength + perRound - 1) / perRound;
        const std::int64_t pieces = rounds * cores;
        chunk = roundUp(std::max(shortest, (estimatedLength + pieces - 1) / pieces), frame);
    }
    // The pre-roll must lie on the timeline, after the first piece.
    chunk = std::max(chunk, plan.prerollSamples);
    if (estimatedLength > 0 && estimatedLength <= chunk) return ChunkPlan{};
    plan.chunkSamples = chunk;
    if (estimatedLength > 0) {
        // One more for a timeline that runs past its stated end.
        const std::int64_t pieces = (estimatedLength + chunk - 1) / chunk + 1;
        cores = static_cast<unsigned>(std::min<std::int64_t>(cores, pieces));
    }
    plan.workers = cores;
    return plan;
}

ChunkedOutcome encodeInChunks(const MixSourceFactory& mixes, MediaWriter& writer, int stream, std::int64_t limit,
                              const ChunkPlan& plan, const ThreadStarter& starter) {
    ChunkedEncoding encoding(mixes, writer, stream, limit, plan, starter);
    return encoding.run();
}

std::thread startThread(const ThreadStarter& starter, std::function<void()> run) {
    if (starter) return starter(std::move(run));
    return std::thread(std::move(run));
}

}  // namespace murmelode::media
