#pragma once

#include "Recording/MediaAudioTrack.h"
#include "Recording/MediaFFmpeg.h"
#include "Recording/MediaWriter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace murmelode::media {

// Puts a block of planar float samples into `frame`'s sample layout. Integer
// formats clip.
void fillFrame(AVFrame* frame, const std::vector<std::vector<float>>& mix, int count);

// Mixed audio of the render's timeline from some point on.
class MixSource {
public:
    virtual ~MixSource() = default;
    // Adds the next `count` samples into `mix` (one zeroed plane per channel) and
    // returns how many there were: fewer only at the end. Throws on a read failure.
    virtual int addInto(float* const* mix, int count) = 0;
};

// A mix that begins `from` samples into the timeline. Called on the encoding
// threads, for each piece once; throws on a read failure.
using MixSourceFactory = std::function<std::unique_ptr<MixSource>(std::int64_t from)>;

// The sum of `tracks` at unity gain. The piece at 0 takes the tracks themselves,
// which must already be started at `origin`; later pieces reopen each track.
MixSourceFactory trackMixes(std::vector<std::unique_ptr<AudioTrack>>& tracks, double origin, MixFormat format);

// The furthest end, on the timeline that starts at `origin`, that the tracks'
// containers state, in samples of `format`; 0 when none states one.
std::int64_t estimatedMixLength(const std::vector<std::unique_ptr<AudioTrack>>& tracks, double origin,
                                MixFormat format);

// Starts a thread running the function, or throws (std::system_error, as
// std::thread does when the system has no thread to give). Empty: std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;
std::thread startThread(const ThreadStarter& starter, std::function<void()> run);

// How the timeline is cut for encoding.
struct ChunkPlan {
    std::int64_t chunkSamples = 0;  // a whole number of encoder frames; 0: one piece
    std::int64_t prerollSamples = 0;
    unsigned workers = 1;
};

// Chooses pieces for a timeline of about `estimatedLength` samples (0: not known),
// given the writer's encoder. `workers` 0 means one per core; `chunkSeconds` 0
// lets the length decide. Short timelines stay in one piece.
ChunkPlan planChunks(const AVCodecContext* encoder, std::int64_t estimatedLength, unsigned workers,
                     double chunkSeconds);

struct ChunkedOutcome {
    bool readFailed = false;
    bool writeFailed = false;
    std::string detail;
};

// Encodes the mixed timeline, up to `limit` samples (-1: to the end of the mix),
// in pieces of `plan.chunkSamples` on `plan.workers` threads and hands the
// stitched packets to `writer`'s `stream`, in order, from the calling thread.
//
// Each piece is encoded by an encoder of its own (the settings of the writer's)
// from `plan.prerollSamples` before its start to as far past its end, so the
// encoder has settled on real audio on both sides of a join; only the packets
// that begin inside the piece are kept. The first piece keeps its priming, the
// last one its flush. Codecs whose frames stand alone need no pre-roll.
// At most two pieces per worker are encoded ahead of the one being written,
// which bounds the memory they hold.
//
// Workers that cannot be started (the system is out of threads) are done
// without: the pieces go to those that did start, and with none the calling
// thread encodes them one after the other. Either is logged.
ChunkedOutcome encodeInChunks(const MixSourceFactory& mixes, MediaWriter& writer, int stream, std::int64_t limit,
                              const ChunkPlan& plan, const ThreadStarter& starter = {});

}  // namespace murmelode::media
