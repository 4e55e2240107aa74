/*
 * Mixes the audio sources into one encoded track, copies at most one video stream beside it packet
 * by packet, and puts the finished file at the destination. renderBlocking opens and starts the
 * tracks, then feeds one MediaWriter from two sides: audio on the calling thread, through
 * pumpAudio or encodeInChunks, and video through pumpVideo on a second thread when there is one.
 * Inside pumpAudio a mixing thread passes blocks to the encoder through the MixedBlocks ring. Each
 * side records trouble in its own PumpOutcome, which is read after the threads are joined. Streams
 * must be added before the writer starts, and the temporary file is synced before it is renamed.
 * The Task functions at the end run this blocking work through offMain.
 */
#include "Recording/MediaProcessor.h"

#include "Async/OffMain.h"
#include "Core/Log.h"
#include "Core/Uuid.h"
#include "Recording/MediaAudioTrack.h"
#include "Recording/MediaChunkedEncoder.h"
#include "Recording/MediaFFmpeg.h"
#include "Recording/MediaWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace murmelode::MediaProcessor {

namespace {

using namespace murmelode::media;

struct VideoSource {
    InputContext input;
    // Index into input->streams. It stays -1 only while openVideo is searching; a source without a
    // video stream is never returned.
    int stream = -1;
};

// The first video stream of `file` (cover pictures aside), or none.
std::optional<VideoSource> openVideo(const std::filesystem::path& file) {
    VideoSource source{openInputFile(file), -1};
    AVFormatContext* raw = source.input.get();
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            source.stream = static_cast<int>(i);
            break;
        }
    }
    if (source.stream < 0) return std::nullopt;
    // Tells the demuxer to drop the packets of the other streams. pumpVideo still checks each
    // packet's stream index, so it does not depend on the demuxer obeying.
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        raw->streams[i]->discard = static_cast<int>(i) == source.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return source;
}

// Beside the destination, so that the final rename stays on one file system.
std::filesystem::path temporaryPath(const std::filesystem::path& destination) {
    // Hidden, and ending in the real extension so the muxer sees the file it writes.
    std::string tag = Uuid::generate().string().substr(0, 8);
    // For "/a/talk.mp4" this gives something like "/a/.talk-1a2b3c4d.partial.mp4". isPartialFileOf
    // takes names of this shape apart and counts on the tag being 8 characters long, so the two
    // have to change together.
    return destination.parent_path() /
           ("." + destination.stem().string() + "-" + tag + ".partial" + destination.extension().string());
}

// Whether `name` is one of temporaryPath's names for `destination`.
bool isPartialFileOf(const std::string& name, const std::filesystem::path& destination) {
    const std::string prefix = "." + destination.stem().string() + "-";
    const std::string suffix = ".partial" + destination.extension().string();
    // The exact length matters: for "talk.mp4", the file ".talk-two-1a2b3c4d.partial.mp4" has the
    // right beginning and end too, but belongs to "talk-two.mp4". Its four extra characters rule
    // it out.
    return name.size() == prefix.size() + 8 + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// Partial files that a killed render left beside the destination. A render in
// progress holds a lock on its own, so it is never taken for a stale one.
void removeStalePartialFiles(const std::filesystem::path& destination) {
    std::error_code ec;
    const auto folder = destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception; cleaning up is no reason to fail the render.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (!isPartialFileOf(entry.path().filename().string(), destination)) continue;
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // The system drops a lock when the process holding it dies, so a killed render's file can
        // be locked here, while one in use makes LOCK_NB fail at once. The lock is held until the
        // close below, past the removal.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            if (std::filesystem::remove(entry.path(), ignored))
                Log::line(entry.path().filename().string() + ": removed what an earlier render left");
        }
        ::close(fd);
    }
}

// Owns the partial file on disk: it is deleted on destruction unless keep() was called, so an
// exception anywhere in the render cleans up. The descriptor serves only to hold the lock; the
// content is written through path().
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
        // Created here and locked for as long as the render runs.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~TemporaryFile() {
        // The file is removed before its descriptor is closed, so a cleanup running in another
        // render does not find it unlocked in between.
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    const std::filesystem::path& path() const { return path_; }
    // For after the rename, when path_ no longer names the rendered file.
    void keep() { kept_ = true; }

private:
    std::filesystem::path path_;
    bool kept_ = false;
    int fd_ = -1;
};

// Forces a file's data, or a folder's entries, to disk. Failing to open throws for both, but a
// failed fsync throws only for files, since some file systems do not support it on folders.
void syncPath(const std::filesystem::path& path, bool folder) {
    int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open " + path.string());
    int rc = ::fsync(fd);
    // Saved at once, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (rc != 0 && !folder) throw std::system_error(err, std::generic_category(), "Could not write " + path.string());
}

// What one pump ran into. A read failure wins over a write failure.
struct PumpOutcome {
    bool readFailed = false;
    bool writeFailed = false;
    // One text serves both flags, and the later call replaces it. pumpAudio relies on this when a
    // read failure turns up after a write failure.
    std::string detail;

    void failRead(std::string text) {
        readFailed = true;
        detail = std::move(text);
    }
    void failWrite(std::string text) {
        writeFailed = true;
        detail = std::move(text);
    }
};

// Mixed blocks on their way from the mixing thread to the encoding thread: a
// few blocks of slack let decoding and encoding run side by side.
class MixedBlocks {
public:
    // `planes` owns the samples and `pointers` aims into them, in the form AudioTrack::addInto
    // takes. A copied block's pointers still aim at the original's planes, so they have to be set
    // again after a copy.
    struct Block {
        Block(int channels, int frameSize)
            : planes(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frameSize))) {
            for (auto& plane : planes) pointers.push_back(plane.data());
        }
        std::vector<std::vector<float>> planes;
        std::vector<float*> pointers;
        // Samples that count in each plane. It is below the plane size only in the last block of
        // the mix.
        int count = 0;
    };

    MixedBlocks(int slots, int channels, int frameSize)
        : blocks_(static_cast<std::size_t>(slots), Block(channels, frameSize)) {
        // The copies' pointers still point into the first block's planes.
        for (Block& b : blocks_)
            for (std::size_t c = 0; c < b.planes.size(); ++c) b.pointers[c] = b.planes[c].data();
    }

    // Mixing side: the next block to fill, or null once encoding has stopped.
    Block* free() {
        std::unique_lock lock(mutex_);
        // The counters only grow, and the slot is their remainder. With 16 slots, filled_ 18 and
        // taken_ 2 the ring is full and the mixer waits; one release makes the difference 15, and
        // slot 18 % 16 = 2, the one just released, is handed out. The mixer may use that slot
        // without the lock, as next() cannot reach it before publish().
        changed_.wait(lock, [&] { return stopped_ || filled_ - taken_ < blocks_.size(); });
        return stopped_ ? nullptr : &blocks_[filled_ % blocks_.size()];
    }
    void publish() {
        std::lock_guard lock(mutex_);
        ++filled_;
        changed_.notify_all();
    }
    // No more blocks; with a text when mixing failed.
    void end(std::optional<std::string> failure) {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the failure text, so a reader that sees the end also finds
        // the reason for it.
        ended_ = true;
        failure_ = std::move(failure);
        changed_.notify_all();
    }

    // Encoding side: the next filled block, or null at the end.
    Block* next() {
        std::unique_lock lock(mutex_);
        // The end does not throw away blocks already published: they are still handed out, and
        // null comes only once taken_ has caught up with filled_.
        changed_.wait(lock, [&] { return ended_ || taken_ < filled_; });
        return taken_ < filled_ ? &blocks_[taken_ % blocks_.size()] : nullptr;
    }
    void release() {
        std::lock_guard lock(mutex_);
        // The mixer may overwrite the slot from here on, so the caller must be finished with the
        // pointer it got from next().
        ++taken_;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        // Wakes a mixer that waits in free() on a full ring. Without it, joining that thread after
        // an encoding error would never return.
        stopped_ = true;
        changed_.notify_all();
    }
    std::optional<std::string> failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::vector<Block> blocks_;
    std::mutex mutex_;
    // Shared by the waits of both sides, each of which checks its own condition again when woken.
    std::condition_variable changed_;
    std::size_t filled_ = 0;
    std::size_t taken_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
    std::optional<std::string> failure_;
};

// Sums the tracks block by block at unity gain, up to `limit` samples (-1: no limit).
class TrackSum {
public:
    TrackSum(std::vector<std::unique_ptr<AudioTrack>>& tracks, int frameSize, std::int64_t limit)
        : tracks_(tracks), frameSize_(frameSize), limit_(limit) {}

    // Fills `block` with the next samples; false at the end. Throws on a read failure.
    bool next(MixedBlocks::Block& block) {
        if (ended_) return false;
        int wanted = frameSize_;
        // With a limit of 2500 and blocks of 1024 the counts are 1024, 1024 and 452; the next call
        // then wants 0, leaves `got` at 0 and ends the sum.
        if (limit_ >= 0) wanted = static_cast<int>(std::min<std::int64_t>(wanted, limit_ - mixed_));
        int got = 0;
        if (wanted > 0) {
            // addInto adds to what is there, and a reused slot still holds an earlier block.
            for (auto& plane : block.planes) std::fill(plane.begin(), plane.end(), 0.0f);
            // Each track is asked for the same number of samples, which keeps them aligned. The
            // longest answer sets the block's length, and a track that gives less simply adds
            // nothing to the rest.
            for (auto& track : tracks_) got = std::max(got, track->addInto(block.pointers.data(), wanted));
        }
        if (got == 0) {
            ended_ = true;
            return false;
        }
        block.count = got;
        mixed_ += got;
        if (got < wanted) ended_ = true;  // every track has ended
        return true;
    }

private:
    std::vector<std::unique_ptr<AudioTrack>>& tracks_;
    const int frameSize_;
    const std::int64_t limit_;
    std::int64_t mixed_ = 0;
    bool ended_ = false;
};

// The mixing thread: hands the sum over block by block.
void mixAudio(TrackSum& sum, MixedBlocks& blocks) {
    // An exception leaving the thread's function would end the process, so a read failure travels
    // as text through end(). Every way out calls end(); otherwise the encoding side would wait in
    // next() forever.
    try {
        for (;;) {
            MixedBlocks::Block* block = blocks.free();
            if (!block || !sum.next(*block)) break;
            blocks.publish();
        }
    } catch (const std::exception& e) {
        blocks.end(std::string(e.what()));
        return;
    }
    blocks.end(std::nullopt);
}

// Mixes, encodes and writes the whole audio as one piece, with the encoder on the calling thread.
// This is the path for a plan without chunks.
void pumpAudio(std::vector<std::unique_ptr<AudioTrack>>& tracks, MediaWriter& writer, int stream, std::int64_t limit,
               const ThreadStarter& starter, PumpOutcome& outcome) {
    AVCodecContext* encoder = writer.audioEncoder();
    const int caps = encoder->codec->capabilities;
    const bool variable = caps & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // Encoders with a fixed frame size must be fed exactly that many samples at a time; for those
    // that take any length, 4096 is used as the block size.
    const int frameSize = encoder->frame_size > 0 && !variable ? encoder->frame_size : 4096;
    // True when the encoder accepts no short frame even at the end, so the last block has to be
    // filled up with silence.
    const bool padLast = !(caps & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    const int channels = encoder->ch_layout.nb_channels;

    Frame frame = makeFrame();
    frame->format = encoder->sample_fmt;
    frame->sample_rate = encoder->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    // av_frame_get_buffer sizes the planes from format, layout and sample count, so all of them
    // are set before it, with the largest count a block can have.
    frame->nb_samples = frameSize;
    int ret = av_frame_get_buffer(frame.get(), 0);
    if (ret < 0) {
        outcome.failWrite(MediaError("Could not encode the audio", ret).what());
        return;
    }
    Packet packet = makePacket();

    // Hands every packet the encoder has ready to the muxer.
    auto drain = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_packet(encoder, packet.get());
            // EAGAIN means the encoder wants more input, EOF that it has been flushed completely.
            // Both end the draining normally.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                outcome.failWrite(MediaError("Could not encode the audio", r).what());
                return false;
            }
            r = writer.write(stream, packet.get(), encoder->time_base);
            if (r < 0) {
                // AVERROR_EXIT stops this pump without being recorded as a write failure of its
                // own.
                if (r != AVERROR_EXIT) outcome.failWrite(MediaError("Could not write the audio", r).what());
                return false;
            }
        }
    };

    // At 1024 samples a block and 48000 Hz, 16 slots hold about a third of a second of mixed
    // audio.
    MixedBlocks blocks(16, channels, frameSize);
    TrackSum sum(tracks, frameSize, limit);
    std::thread mixer;
    try {
        mixer = startThread(starter, [&] { mixAudio(sum, blocks); });
    } catch (const std::exception& e) {
        Log::line(std::string("Audio mixed on the encoding thread: no thread for mixing (") + e.what() + ")");
    }
    // Without a mixing thread the encoding loop mixes each block itself.
    MixedBlocks::Block own(channels, frameSize);
    std::optional<std::string> ownFailure;
    auto next = [&]() -> MixedBlocks::Block* {
        // joinable() tells the two ways of working apart. It does not change while encode runs,
        // since the join comes after it.
        if (mixer.joinable()) return blocks.next();
        try {
            return sum.next(own) ? &own : nullptr;
        } catch (const std::exception& e) {
            ownFailure = e.what();
            return nullptr;
        }
    };
    // Encodes what the mixer hands over; false when encoding or writing failed.
    auto encode = [&]() -> bool {
        std::int64_t written = 0;
        while (MixedBlocks::Block* block = next()) {
            // If the encoder still holds the frame's buffer, av_frame_make_writable allocates a
            // new one sized from nb_samples, so the full size has to be back in place first.
            frame->nb_samples = frameSize;
            int r = av_frame_make_writable(frame.get());
            if (r < 0) {
                outcome.failWrite(MediaError("Could not encode the audio", r).what());
                return false;
            }
            // Only the last block can be short. With 452 samples in a frame of 1024, an encoder
            // that needs full frames gets 572 samples of silence after them.
            const int count = padLast ? frameSize : block->count;
            if (count > block->count)
                for (auto& plane : block->planes) std::fill(plane.begin() + block->count, plane.end(), 0.0f);
            fillFrame(frame.get(), block->planes, count);
            frame->nb_samples = count;
            // The position of the block's first sample: 0, 1024, 2048 and so on for blocks of
            // 1024. Padding is not counted.
            frame->pts = written;
            written += block->count;
            // The samples are in the frame by now, so the slot goes back before the encoder runs
            // and the mixer can fill it meanwhile.
            if (mixer.joinable()) blocks.release();
            r = avcodec_send_frame(encoder, frame.get());
            if (r < 0) {
                outcome.failWrite(MediaError("Could not encode the audio", r).what());
                return false;
            }
            if (!drain()) return false;
        }
        return true;
    };
    const bool encoded = encode();
    // stop() has to come before the join, as the mixer may be waiting for a free slot.
    blocks.stop();
    if (mixer.joinable()) mixer.join();
    // When mixing fails, next() returns null just as at a normal end and encode() reports success;
    // only the stored text shows the difference. It is looked at before `encoded`, so a read
    // failure replaces a write failure.
    if (auto failure = ownFailure ? ownFailure : blocks.failure()) {
        outcome.failRead(*failure);
        return;
    }
    if (!encoded) return;
    // A null frame tells the encoder that no more input comes, so that it gives out the packets it
    // has held back.
    ret = avcodec_send_frame(encoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        outcome.failWrite(MediaError("Could not encode the audio", ret).what());
        return;
    }
    drain();
}

// Copies the chosen stream's packets without decoding them. With a range, the timestamps are moved
// so that the range's start becomes 0, the same origin the audio tracks are started at.
void pumpVideo(VideoSource& video, MediaWriter& writer, int stream, const std::optional<MediaTimeRange>& range,
               PumpOutcome& outcome) {
    AVFormatContext* input = video.input.get();
    const AVRational timeBase = input->streams[video.stream]->time_base;
    std::int64_t shift = 0;
    double end = std::numeric_limits<double>::infinity();
    bool started = !range;
    if (range) {
        // The range's start in the stream's own ticks: 2.5 s is 1500 in a time base of 1/600.
        shift = av_rescale_q(range->start.valueAt(1'000'000), AVRational{1, 1'000'000}, timeBase);
        end = range->start.seconds() + range->duration.seconds();
    }
    const std::string name = input->url ? std::filesystem::path(input->url).filename().string() : "video";
    Packet packet = makePacket();
    for (;;) {
        int ret = av_read_frame(input, packet.get());
        if (ret == AVERROR_EOF) break;
        if (ret < 0) {
            // Damage at the end keeps the packets copied so far, while a failing disk or network
            // must not pass for a shorter recording.
            if (!endsReadingEarly(ret)) {
                outcome.failRead(MediaError("Could not read “" + name + "”", ret).what());
                return;
            }
            Log::line(name + ": reading stopped at a damaged end: " + errorText(ret));
            break;
        }
        if (packet->stream_index != video.stream) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            // A cut packet is never written. Whether it is the end of the file or a failure
            // depends on the I/O error the reader kept.
            if (int failure = ioFailure(input)) {
                outcome.failRead(MediaError("Could not read “" + name + "”", failure).what());
                return;
            }
            Log::line(name + ": reading stopped at a truncated packet");
            av_packet_unref(packet.get());
            break;
        }
        if (range) {
            // A packet with neither timestamp is dropped while copying has not begun, as
            // AV_NOPTS_VALUE is below any shift; later it counts as time 0 and is not taken for
            // the end.
            std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            double t = ts != AV_NOPTS_VALUE ? static_cast<double>(ts) * av_q2d(timeBase) : 0;
            // For a start of 2.5 s and key frames at 0, 2 and 4 s, copying begins at 4 s. That
            // frame lands at 1.5 s in the output, because the shift is the range's start and not
            // the key frame's time, which keeps it in step with the audio.
            if (!started && (!(packet->flags & AV_PKT_FLAG_KEY) || ts < shift)) {
                av_packet_unref(packet.get());
                continue;  // a copy can only begin at a key frame
            }
            started = true;
            // `end` lies on the source's timeline, so it is compared before the shift, and it is
            // exclusive: 4 s from 2.5 s stops at the first packet at 6.5 s or later.
            if (t >= end) {
                av_packet_unref(packet.get());
                break;
            }
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        }
        ret = writer.write(stream, packet.get(), timeBase);
        if (ret < 0) {
            if (ret != AVERROR_EXIT) outcome.failWrite(MediaError("Could not write the video", ret).what());
            return;
        }
    }
}

}  // namespace

// Until the rename near its end the destination is not touched, and an exception before that
// removes the partial file. Failures of the pumps and the writer's start and finish come out as
// MediaProcessorError, while a source that cannot be opened lets its MediaError through.
void renderBlocking(const std::vector<std::filesystem::path>& audioSources,
                    const std::optional<std::filesystem::path>& videoSource, const std::filesystem::path& destination,
                    MediaFileType fileType, const AudioSettings& audioSettings,
                    const std::optional<MediaTimeRange>& timeRange, const ChunkedEncoding& chunking) {
    // The sources, as they are on disk. A file that is not there is skipped, and so
    // is one that holds nothing yet (killed before its first packet) while another
    // source is usable.
    std::vector<std::unique_ptr<AudioTrack>> tracks;
    // The first error of a source left out as empty. It is thrown if nothing else turns out to be
    // usable, since it says more than noInput.
    std::exception_ptr emptySourceError;
    auto openOrSkip = [&](const std::filesystem::path& source, auto&& open) {
        try {
            open();
        } catch (const MediaError& e) {
            // Only a file that truly holds nothing is left out. A system error, or a file with
            // some media in it, fails the render instead of silently losing a source.
            if (isSystemError(e.code()) || !holdsNoMedia(source)) throw;
            Log::line(source.filename().string() + ": holds nothing to read yet, left out: " + e.what());
            if (!emptySourceError) emptySourceError = std::current_exception();
        }
    };
    for (const auto& source : audioSources) {
        std::error_code ec;
        if (!std::filesystem::exists(source, ec)) continue;
        openOrSkip(source, [&] {
            auto opened = AudioTrack::open(source);
            if (opened.empty()) Log::line(source.filename().string() + ": holds no audio, left out");
            // One file may hold several tracks; each becomes a voice of its own in the sum.
            for (auto& track : opened) tracks.push_back(std::move(track));
        });
    }
    std::optional<VideoSource> video;
    if (videoSource) {
        std::error_code ec;
        if (std::filesystem::exists(*videoSource, ec))
            openOrSkip(*videoSource, [&] { video = openVideo(*videoSource); });
    }
    if (tracks.empty() && !video) {
        if (emptySourceError) std::rethrow_exception(emptySourceError);
        throw MediaProcessorError::noInput();
    }

    const MixFormat mix{audioSettings.sampleRate, audioSettings.channels};
    const double origin = timeRange ? timeRange->start.seconds() : 0.0;
    // In output samples: 2.5 s at 48000 Hz is 120000. Rounding keeps a product that lands just
    // below a whole number from losing a sample, and a negative duration counts as 0.
    const std::int64_t limit =
        timeRange ? std::max<std::int64_t>(0, std::llround(timeRange->duration.seconds() * mix.sampleRate)) : -1;
    for (auto& track : tracks) {
        try {
            track->start(origin, mix);
        } catch (const MediaError& e) {
            throw MediaProcessorError::failed(e.what());
        }
    }

    removeStalePartialFiles(destination);
    TemporaryFile temporary(temporaryPath(destination));
    PumpOutcome audioOutcome;
    PumpOutcome videoOutcome;
    {
        // This block ends the writer's life before the file is synced and renamed.
        MediaWriter writer(temporary.path(), fileType == MediaFileType::mpeg4 ? Container::mpeg4 : Container::appleM4A);
        const int audioStream = tracks.empty() ? -1 : writer.addAudio(audioSettings);
        const int videoStream = video ? writer.addVideo(video->input->streams[video->stream]) : -1;
        // Left as it is, it means one piece, encoded by pumpAudio.
        ChunkPlan chunks;
        if (audioStream >= 0) {
            std::int64_t length = estimatedMixLength(tracks, origin, mix);
            // An estimate of 0 means unknown, so the limit takes its place: with a limit of
            // 120000, an estimate of 90000 gives 90000 and one of 0 gives 120000. The length only
            // shapes the plan; where encoding stops is decided by `limit` and the tracks.
            if (limit >= 0) length = length > 0 ? std::min(length, limit) : limit;
            chunks = planChunks(writer.audioEncoder(), length, chunking.workers, chunking.chunkSeconds);
        }
        try {
            writer.start();
        } catch (const MediaError& e) {
            throw MediaProcessorError::failed(e.what());
        }

        // Audio on this thread and video on a thread of its own; the writer keeps
        // them within a second of each other.
        auto finishPump = [&writer](int stream, const PumpOutcome& outcome) {
            // A failed pump aborts the writer so that the other one does not carry on for nothing.
            // The stream is ended in either case, because the pacing would otherwise still count
            // on packets from it.
            if (outcome.readFailed || outcome.writeFailed) writer.abort();
            writer.endStream(stream);
        };
        auto runAudio = [&] {
            // Nothing may be thrown past this function: the video thread may be running, and
            // unwinding over a std::thread that is not joined ends the process.
            try {
                if (chunks.chunkSamples > 0) {
                    ChunkedOutcome result = encodeInChunks(trackMixes(tracks, origin, mix), writer, audioStream, limit,
                                                           chunks, chunking.startThread);
                    if (result.readFailed) audioOutcome.failRead(result.detail);
                    if (result.writeFailed) audioOutcome.failWrite(result.detail);
                } else {
                    pumpAudio(tracks, writer, audioStream, limit, chunking.startThread, audioOutcome);
                }
            } catch (const std::exception& e) {
                audioOutcome.failWrite(e.what());
            }
            finishPump(audioStream, audioOutcome);
        };
        auto runVideo = [&] {
            // This may run as a thread's function, where an escaping exception would end the
            // process.
            try {
                pumpVideo(*video, writer, videoStream, timeRange, videoOutcome);
            } catch (const std::exception& e) {
                videoOutcome.failRead(e.what());
            }
            finishPump(videoStream, videoOutcome);
        };
        std::thread videoPump;
        if (audioStream >= 0 && videoStream >= 0) {
            try {
                videoPump = startThread(chunking.startThread, runVideo);
            } catch (const std::exception& e) {
                // One stream after the other: the muxer buffers what it can to interleave them.
                Log::line(std::string("Video copied after the audio: no thread for it (") + e.what() + ")");
                // Has to happen before the audio runs: no video packet comes until the audio is
                // done, so pacing the two against each other would hold the audio back.
                writer.stopPacing();
            }
        }
        if (audioStream >= 0) runAudio();
        // Reached without a thread when there is no audio to run beside, or when the thread could
        // not be started.
        if (videoStream >= 0 && !videoPump.joinable()) runVideo();
        if (videoPump.joinable()) videoPump.join();

        // Both pumps are finished here, so their outcomes need no lock. Two passes make a read
        // failure of either stream win over a write failure of either.
        for (const PumpOutcome* outcome : {&audioOutcome, &videoOutcome})
            if (outcome->readFailed)
                throw MediaProcessorError::failed(outcome->detail.empty() ? "read error" : outcome->detail);
        for (const PumpOutcome* outcome : {&audioOutcome, &videoOutcome})
            if (outcome->writeFailed)
                throw MediaProcessorError::failed(outcome->detail.empty() ? "write error" : outcome->detail);
        try {
            writer.finish();
        } catch (const MediaError& e) {
            throw MediaProcessorError::failed(e.what());
        }
    }
    try {
        // Before the rename, or a power cut could leave the destination's name on a file whose
        // data never reached the disk.
        syncPath(temporary.path(), false);
    } catch (const std::system_error& e) {
        throw MediaProcessorError::failed(e.what());
    }
    // Replaces an existing destination in one step: others see the old file or the complete new
    // one.
    std::filesystem::rename(temporary.path(), destination);
    temporary.keep();
    // Makes the new name itself durable. The destination is already in place, so an exception from
    // here does not mean that it is missing. A bare file name has an empty parent path, which
    // stands for the current folder.
    syncPath(destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path(), true);
}

void renderBlocking(const std::vector<std::filesystem::path>& audioSources,
                    const std::optional<std::filesystem::path>& videoSource, const std::filesystem::path& destination,
                    MediaFileType fileType, const AudioSettings& audioSettings,
                    const std::optional<MediaTimeRange>& timeRange) {
    renderBlocking(audioSources, videoSource, destination, fileType, audioSettings, timeRange, ChunkedEncoding{});
}

// The latest end among the streams in seconds, or 0 when the file cannot be opened or states no
// duration.
double durationBlocking(const std::filesystem::path& file) {
    InputContext input;
    try {
        input = openInputFile(file);
    } catch (const std::exception&) {
        return 0;
    }
    AVFormatContext* raw = input.get();
    double end = 0;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* st = raw->streams[i];
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0) continue;
        // A stream that starts at 0.5 s and lasts 10 s ends at 10.5 s. A start below zero counts
        // as 0, so it does not shorten the result.
        std::int64_t start = st->start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(st->start_time, 0) : 0;
        end = std::max(end, static_cast<double>(start + st->duration) * av_q2d(st->time_base));
    }
    // Used only when no stream states a length of its own. The container's duration is in units of
    // AV_TIME_BASE: 2500000 is 2.5 s.
    if (end <= 0 && raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
        end = static_cast<double>(raw->duration) / AV_TIME_BASE;
    // A stream whose time base has a zero denominator would otherwise yield infinity.
    return std::isfinite(end) ? end : 0;
}

// Decides names, settings and sources without rendering: a folder "Talk" with video gives
// "Talk/Talk.mp4", without video "Talk/Talk.m4a".
FinalMediaPlan finalMediaPlan(const Recording& recording, AudioQuality quality) {
    FinalMediaPlan plan;
    std::string folderName = recording.folder.filename().string();
    if (folderName.empty()) folderName = recording.folder.parent_path().filename().string();  // "…/name/"
    plan.fileName = folderName + (recording.hasVideo ? ".mp4" : ".m4a");
    plan.destination = recording.folder / plan.fileName;
    // Lossless applies only to recordings without video; with video it becomes high.
    AudioQuality used = recording.hasVideo && quality == AudioQuality::lossless ? AudioQuality::high : quality;
    plan.audioSettings = audioSettings(used, 2);
    plan.audioSources = recording.audioSourceURLs();
    // Set whether or not the file exists. renderBlocking skips a missing one, and the .mp4 then
    // holds just the audio.
    if (recording.hasVideo) plan.videoSource = recording.folder / "Source" / "screen.mov";
    plan.fileType = recording.hasVideo ? MediaFileType::mpeg4 : MediaFileType::appleM4A;
    return plan;
}

Task<void> render(std::vector<std::filesystem::path> audioSources, std::optional<std::filesystem::path> videoSource,
                  std::filesystem::path destination, MediaFileType fileType, AudioSettings audioSettings,
                  std::optional<MediaTimeRange> timeRange) {
    // The lambda takes copies, so the work on the other thread does not depend on the coroutine's
    // own parameters.
    co_await offMain([audioSources, videoSource, destination, fileType, audioSettings, timeRange] {
        renderBlocking(audioSources, videoSource, destination, fileType, audioSettings, timeRange);
    });
}

Task<std::string> buildFinalMedia(Recording recording, AudioQuality quality) {
    FinalMediaPlan plan = finalMediaPlan(recording, quality);
    co_await render(plan.audioSources, plan.videoSource, plan.destination, plan.fileType, plan.audioSettings,
                    std::nullopt);
    // Just the name, relative to the recording's folder, and only once the file is in place; a
    // failed render throws out of the co_await above.
    co_return plan.fileName;
}

Task<void> exportSpeechAudio(std::vector<std::filesystem::path> sources, std::filesystem::path destination,
                             std::optional<MediaTimeRange> timeRange) {
    co_await render(std::move(sources), std::nullopt, std::move(destination), MediaFileType::appleM4A,
                    speechAudioSettings, std::move(timeRange));
}

Task<double> duration(std::filesystem::path file) {
    double seconds = co_await offMain([file] { return durationBlocking(file); });
    co_return seconds;
}

}  // namespace murmelode::MediaProcessor
