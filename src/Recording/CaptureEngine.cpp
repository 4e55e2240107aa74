/*
 * Runs one recording: opens the sources, brings their samples from the sources' threads onto one
 * serial queue, and there turns them into meter levels and retimed pieces for the track writers.
 * startSources builds sources and writers, opens the writers' sessions at one shared host time and
 * starts the sources last. A sample then goes through deliver, handle, which removes the clock
 * offset and cuts out pauses, and write, which closes the gap the pauses left. Stopping needs its
 * order: sources, then the stopped flag through the queue, then the writers, so that no sample is
 * appended to a finished track.
 */
#include "Recording/CaptureEngine.h"

#include "Async/OffMain.h"
#include "BuildInfo.h"
#include "Recording/CaptureError.h"
#include "Recording/CaptureSourcePlan.h"
#include "Recording/SerialQueue.h"
#include "Recording/TrackWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace murmelode {

namespace {

// A track whose first sample is further than this from the host clock runs on
// a clock of its own and is moved onto the host clock.
const MediaTime clockOffsetLimit(2, 1);
// Level reports come at most this often (seconds).
constexpr double levelReportInterval = 0.1;
// Stored levels hold peaks: each sample decays them by 0.8, each report by 0.6.
constexpr float levelDecayPerSample = 0.8f;
constexpr float levelDecayPerReport = 0.6f;

// Used for stopping sources, where one that fails to stop must not keep the next from being
// stopped, and where an exception leaving the destructor would end the process.
template <typename F>
void ignoringErrors(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

CaptureEngine::CaptureEngine(CapturePlatform platform, std::shared_ptr<Executor> mainExecutor)
    : platform_(std::move(platform)), executor_(std::move(mainExecutor)) {
    // The fallback has to be in place before the clock is read for lastLevelReport_ below.
    if (!platform_.hostTime) platform_.hostTime = monotonicHostTime;
    queue_ = std::make_unique<SerialQueue>(std::string(MURMELODE_BUNDLE_ID) + ".capture");
    lastLevelReport_ = platform_.hostTime().seconds();
}

CaptureEngine::~CaptureEngine() {
    // Sources first: after their stop no callback arrives, so nothing below can
    // be reached from another thread.
    stopSourcesQuietly();
    // Samples already queued are written before this job runs; a job behind it finds the flag set
    // and returns.
    queue_->sync([this] { stopped_ = true; });
    // Queued jobs hold a bare this and use the writers, so the queue goes before them.
    queue_.reset();
    // Writers not finished by stop() finish now, keeping what was appended.
    meetingWriter_.reset();
    micWriter_.reset();
    screenWriter_.reset();
}

AudioSettings CaptureEngine::audioSettings(AudioQuality quality, int channels) {
    return murmelode::audioSettings(quality, channels);
}

void CaptureEngine::ensureMicrophoneAccess(CapturePermissions& permissions) {
    switch (permissions.microphoneStatus()) {
        case AuthorizationStatus::authorized: return;
        case AuthorizationStatus::notDetermined:
            if (!permissions.requestMicrophoneAccess()) throw CaptureError::microphonePermissionDenied();
            return;
        // Neither status leads to a question: the call throws at once.
        case AuthorizationStatus::denied:
        case AuthorizationStatus::restricted: throw CaptureError::microphonePermissionDenied();
    }
}

std::string CaptureEngine::screenName(std::uint32_t displayID, const std::vector<CaptureScreen>& screens) {
    return CaptureSourcePlan::screenName(displayID, screens);
}

float CaptureEngine::level(const SampleBuffer& sample) {
    const AudioFormat* format = sample.audioFormat();
    if (!format) return 0;
    const auto bytes = sample.bytes();
    double sum = 0;
    std::size_t count = 0;
    // All samples are summed as one run whatever their channel, so a stereo buffer gives a single
    // level. Any other format leaves count at 0 and reads as silence.
    if (format->bitsPerChannel == 16) {
        count = bytes.size() / 2;
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t v;
            // Copied out because the bytes need not be aligned for the sample type.
            std::memcpy(&v, bytes.data() + i * 2, 2);
            const double x = v / 32768.0;
            sum += x * x;
        }
    } else if (format->isFloat && format->bitsPerChannel == 32) {
        count = bytes.size() / 4;
        for (std::size_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, bytes.data() + i * 4, 4);
            sum += double(v) * v;
        }
    }
    if (count == 0) return 0;
    const double rms = std::sqrt(sum / double(count));
    // An RMS of 0.1 is -20 dB and gives (-20 + 60) / 60 = 0.67. The floor of 0.000001 keeps log10
    // away from zero: digital silence becomes -120 dB, which gives -1 and is clamped to 0.
    const double level = (20.0 * std::log10(std::max(rms, 0.000001)) + 60.0) / 60.0;
    if (!std::isfinite(level)) return 0;  // a broken buffer must not poison the meters
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

Task<void> CaptureEngine::start(CaptureConfiguration configuration) {
    return startTask(shared_from_this(), std::move(configuration));
}

Task<CaptureResult> CaptureEngine::stop() { return stopTask(shared_from_this()); }

// Static, with the engine as a parameter: the coroutine holds its own shared_ptr, so the engine
// outlives the blocking work even if the caller lets go of it meanwhile.
Task<void> CaptureEngine::startTask(std::shared_ptr<CaptureEngine> self, CaptureConfiguration configuration) {
    // Set before any source exists, because failure and level reports reach the engine only
    // through this pointer; while it is empty they are dropped.
    self->weakSelf_ = self;
    auto executor = self->executor_;
    co_await offMain(executor, [self, configuration] { self->startSources(configuration); });
}

Task<CaptureResult> CaptureEngine::stopTask(std::shared_ptr<CaptureEngine> self) {
    auto executor = self->executor_;
    auto result = co_await offMain(executor, [self] { return self->stopSources(); });
    co_return result;
}

void CaptureEngine::startSources(const CaptureConfiguration& configuration) {
    if (started_) throw std::logic_error("A capture engine records once.");
    // Set before anything can fail, so an engine whose start threw cannot be started again.
    started_ = true;
    const bool needsMicrophone = configuration.needsMicrophone();
    // Checked first, so a refusal leaves no folder, writer or stream behind.
    if (needsMicrophone) ensureMicrophoneAccess(*platform_.permissions);

    // The folder is taken from meetingTrackURL even for an in-person recording, which writes no
    // meeting track.
    std::filesystem::create_directories(configuration.meetingTrackURL.parent_path());

    if (configuration.recordsMeetingAudio()) {
        meetingWriter_ = std::make_unique<TrackWriter>(configuration.meetingTrackURL, TrackFileType::appleM4A,
                                                       TrackMediaType::audio, audioSettings(configuration.quality, 2));
        // May also create screenWriter_, so it has to run before the loop below opens the writers.
        makeStreams(configuration);
    }
    if (needsMicrophone) {
        micWriter_ = std::make_unique<TrackWriter>(configuration.microphoneTrackURL, TrackFileType::appleM4A,
                                                   TrackMediaType::audio, audioSettings(configuration.quality, 1));
        micSession_ = makeMicrophoneSession(configuration.microphoneID);
    }

    // One start time for all writers gives the tracks a common zero, whichever source delivers
    // first.
    const MediaTime sessionStart = platform_.hostTime();
    std::string writerError;
    // Done on the queue because handle and write read sessionStart_ there.
    queue_->sync([&] {
        sessionStart_ = sessionStart;
        for (TrackWriter* w : {meetingWriter_.get(), micWriter_.get(), screenWriter_.get()}) {
            if (!w) continue;
            // A writer that stops mid-recording (a full disk) ends the recording as a failed stream does.
            w->setFailureHandler(
                [this](const std::string& text) { reportFailure(std::make_exception_ptr(std::runtime_error(text))); });
            // Only the first error is kept and the loop still visits the other writers; the throw
            // waits until the queue job has ended.
            if (!w->startWriting() && writerError.empty()) writerError = w->error();
            w->startSession(sessionStart);
        }
    });
    // Recording into a writer that cannot write would silently lose the meeting.
    if (!writerError.empty()) throw std::runtime_error(writerError);

    // Started ahead of the streams and outside the try: if this throws, no other source is running
    // yet.
    if (micSession_) micSession_->startRunning();
    try {
        if (stream_) stream_->startCapture();
        if (videoStream_) videoStream_->startCapture();
    } catch (...) {
        if (micSession_) ignoringErrors([&] { micSession_->stopRunning(); });
        if (stream_) ignoringErrors([&] { stream_->stopCapture(); });
        // Rethrown only to sort it by type: a declined capture becomes the permission error,
        // anything else leaves unchanged.
        try {
            throw;
        } catch (const CaptureDeclinedError&) {
            throw CaptureError::screenPermissionDenied();
        }
    }
}

// Takes a snapshot of what can be captured, lets planStreams choose from it, and creates the
// streams without starting them. A video plan also brings the screen writer.
void CaptureEngine::makeStreams(const CaptureConfiguration& configuration) {
    CaptureSourcePlan::PlanInput input;
    try {
        input.content = platform_.content->shareableContent();
    } catch (...) {
        // With the permission granted the reason lies elsewhere (a hung display
        // server): its own error tells the user more than a permission to grant.
        if (platform_.permissions->screenCaptureGranted()) throw;
        // The request does not save this start: it fails either way, with a message that asks for
        // a relaunch.
        platform_.permissions->requestScreenCaptureAccess();
        throw CaptureError::screenPermissionDenied();
    }
    input.mainDisplayID = platform_.content->mainDisplayID();
    input.screens = platform_.content->screens();
    input.pixelsPerPoint = platform_.content->pixelsPerPoint();
    input.ownBundleIdentifier = platform_.ownBundleIdentifier;
    const CaptureSourcePlan::StreamPlan plan = CaptureSourcePlan::planStreams(configuration, input);

    CaptureStreamHandlers audio;
    // The callbacks can hold a bare this because the destructor stops the sources before any
    // member is destroyed.
    audio.onSample = [this](const SampleBuffer& s) { deliver(Kind::meeting, s); };
    audio.onStopWithError = [this](std::exception_ptr e) { reportFailure(e); };
    stream_ = platform_.streams->makeAudioStream(plan.audio, std::move(audio));

    if (!plan.video) return;
    videoDescription_ = plan.video->description;
    screenWriter_ = std::make_unique<TrackWriter>(configuration.screenURL, TrackFileType::quickTimeMovie,
                                                  TrackMediaType::video, plan.video->writerSettings);
    CaptureStreamHandlers video;
    video.onSample = [this](const SampleBuffer& s) { deliver(Kind::screen, s); };
    video.onStopWithError = [this](std::exception_ptr e) { reportFailure(e); };
    videoStream_ = platform_.streams->makeVideoStream(plan.video->configuration, std::move(video));
}

std::unique_ptr<MicrophoneSession> CaptureEngine::makeMicrophoneSession(const std::optional<std::string>& deviceID) {
    auto device = CaptureSourcePlan::chooseMicrophone(*platform_.microphones, deviceID);
    // chooseMicrophone has already tried the default input, so null means that there is none
    // either.
    if (!device) throw CaptureError::microphoneUnavailable();
    return platform_.microphones->makeSession(
        *device, MicrophoneFormat{48000, 1}, [this](const SampleBuffer& s) { deliver(Kind::microphone, s); },
        [this](std::exception_ptr e) { reportFailure(e); });
}

// After stopSources the pointers are null, so the destructor's call then does nothing.
void CaptureEngine::stopSourcesQuietly() {
    if (stream_) ignoringErrors([&] { stream_->stopCapture(); });
    if (videoStream_) ignoringErrors([&] { videoStream_->stopCapture(); });
    if (micSession_) ignoringErrors([&] { micSession_->stopRunning(); });
}

CaptureResult CaptureEngine::stopSources() {
    // A repeated stop returns the stored result instead of finishing the writers twice.
    if (finished_) return result_;
    finished_ = true;
    stopSourcesQuietly();
    // Going through the queue lets samples delivered before the sources stopped reach their
    // writers before finish() closes the files.
    queue_->sync([this] { stopped_ = true; });
    // A track that was never set up counts as false, such as the screen in an audio-only
    // recording.
    result_.meeting = meetingWriter_ ? meetingWriter_->finish() : false;
    result_.microphone = micWriter_ ? micWriter_->finish() : false;
    result_.screen = screenWriter_ ? screenWriter_->finish() : false;
    stream_.reset();
    videoStream_.reset();
    micSession_.reset();
    return result_;
}

void CaptureEngine::setPaused(bool paused) {
    queue_->async([this, paused] {
        // A second pause in a row would open another span and leave the first without an end, and
        // handle would then drop everything after it.
        if (paused == isPaused_) return;
        // The edge of the pause is the host time when this job runs, not when setPaused was
        // called.
        const MediaTime now = platform_.hostTime();
        if (paused) {
            pauseBegan_ = now;
            pauses_.push_back({now, MediaTime::invalid()});
        } else if (pauseBegan_.isValid()) {
            pausedTotal_ += now - pauseBegan_;
            if (!pauses_.empty()) pauses_.back().end = now;
        }
        isPaused_ = paused;
    });
}

// Mute changes queue up with the samples: buffers delivered before the call keep their sound,
// later ones are silenced.
void CaptureEngine::setMicrophoneMuted(bool muted) {
    queue_->async([this, muted] { isMicMuted_ = muted; });
}

void CaptureEngine::waitForCaptureQueue() {
    queue_->sync([] {});
}

void CaptureEngine::deliver(Kind kind, const SampleBuffer& sample) {
    // The job holds its own copy of the sample, since the source's reference may be gone by the
    // time it runs.
    queue_->async([this, kind, sample] { handle(kind, sample); });
}

void CaptureEngine::reportFailure(std::exception_ptr error) {
    executor_->post([weak = weakSelf_, error] {
        // The lock also keeps the engine alive while the handler runs, even if the handler drops
        // the last other reference.
        auto self = weak.lock();
        if (self && self->failureHandler) self->failureHandler(error);
    });
}

// Null for a track this recording does not have.
TrackWriter* CaptureEngine::writerFor(Kind kind) const {
    switch (kind) {
        case Kind::meeting: return meetingWriter_.get();
        case Kind::microphone: return micWriter_.get();
        case Kind::screen: return screenWriter_.get();
    }
    return nullptr;
}

void CaptureEngine::handle(Kind kind, const SampleBuffer& sample) {
    if (stopped_ || !sessionStart_.isValid() || !sample.dataIsReady()) return;
    const MediaTime pts = sample.presentationTime();
    if (!pts.isValid()) return;
    // Incomplete frames leave here, before they could settle the screen's clock offset.
    if (kind == Kind::screen && (!screenWriter_ || sample.frameStatus() != FrameStatus::complete)) return;

    // The first usable sample settles a track's offset for the whole recording. A first time of
    // 5000 s at host time 100 s gives 4900 s, taken off every later sample; 99.8 s is within the
    // limit, so the offset is zero and the track keeps its own times.
    if (!clockOffsets_.contains(kind)) {
        const MediaTime difference = pts - platform_.hostTime();
        clockOffsets_[kind] = difference.abs() <= clockOffsetLimit ? MediaTime::zero() : difference;
    }

    if (kind != Kind::screen) {
        const bool muted = kind == Kind::microphone && isMicMuted_;
        const float now = muted ? 0.0f : level(sample);
        float& stored = kind == Kind::microphone ? micLevel_ : meetingLevel_;
        // The meter rises at once and falls slowly: after a peak of 1.0, silent samples leave 0.8,
        // then 0.64.
        stored = std::max(now, levelDecayPerSample * stored);
        // Reports are driven by audio samples alone; while none arrive, none are sent.
        checkLevelReport();
    }

    const MediaTime offset = clockOffsets_[kind];
    const MediaTime hostTime = pts - offset;
    // A video frame cannot be cut, so it is kept or dropped whole. One exactly at a pause's begin
    // is dropped, one exactly at its end is kept.
    if (kind == Kind::screen || !sample.isAudio()) {
        for (const PauseSpan& p : pauses_)
            if (hostTime >= p.begin && (!p.end.isValid() || hostTime < p.end)) return;
        write(kind, sample, hostTime);
        return;
    }
    // Audio: the frames outside every pause; a buffer across a pause's edge is cut there.
    const std::int64_t total = sample.frameCount();
    const int rate = sample.audioFormat()->sampleRate;
    auto frameAt = [&](MediaTime t) {
        // The first frame at or after t.
        const MediaTime d = t - hostTime;
        if (d <= MediaTime::zero()) return std::int64_t{0};
        const std::int64_t n = d.valueAt(rate);
        // A time between frames goes up to the next one: 10.5 frames in gives frame 11. The clamp
        // puts times beyond the buffer on its last edge.
        return std::clamp<std::int64_t>(MediaTime(n, rate) < d ? n + 1 : n, 0, total);
    };
    // The first frame neither written nor skipped so far. With 1024 frames and a pause over frames
    // 300 to 499, the loop writes 0 to 299 and sets this to 500, and the line after it writes 500
    // to 1023.
    std::int64_t from = 0;
    for (const PauseSpan& p : pauses_) {
        const std::int64_t begin = frameAt(p.begin);
        const std::int64_t end = p.end.isValid() ? frameAt(p.end) : total;
        if (end <= from) continue;
        // Pauses are stored in time order, so the ones after this begin past the buffer too.
        if (begin >= total) break;
        if (begin > from) write(kind, sample.audioFrames(from, begin - from), hostTime + MediaTime(from, rate));
        // A pause still running ends at total, so nothing is left to write after the loop.
        from = std::max(from, end);
    }
    if (from < total) write(kind, sample.audioFrames(from, total - from), hostTime + MediaTime(from, rate));
}

MediaTime CaptureEngine::pausedBefore(MediaTime hostTime) const {
    // Only finished pauses can lie before a sample that is written.
    MediaTime total = MediaTime::zero();
    // A written sample lies outside every pause, so a finished pause that began before it is over
    // and counts in full. With pauses at 10 to 15 s and 30 to 40 s, a sample at 20 s moves back by
    // 5 s and one at 50 s by 15 s.
    for (const PauseSpan& p : pauses_)
        if (p.end.isValid() && p.begin < hostTime) total += p.end - p.begin;
    return total;
}

void CaptureEngine::write(Kind kind, const SampleBuffer& piece, MediaTime hostTime) {
    const MediaTime paused = pausedBefore(hostTime);
    // retimed subtracts its argument. With an offset of 4900 s and 5 s of pauses, a piece stamped
    // 5020 s lands at 115 s.
    const MediaTime shift = clockOffsets_[kind] + paused;
    // A piece that begins before the session is dropped whole, not trimmed.
    if (piece.presentationTime() - shift < sessionStart_) return;
    SampleBuffer retimed = piece.retimed(shift);
    TrackWriter* w = writerFor(kind);
    if (w && piece.isAudio() && paused > MediaTime::zero()) {
        // Cut at the edge of a pause, a piece may begin a fraction of a frame
        // before the end of what came before it: it follows on instead.
        const MediaTime end = w->lastEnd();
        const MediaTime frame(1, piece.audioFormat()->sampleRate);
        // An overlap of more than one frame is left alone. The start minus the end is negative
        // here, so subtracting it moves the piece forward onto the end.
        if (end.isValid() && retimed.presentationTime() < end && end - retimed.presentationTime() <= frame)
            retimed = retimed.retimed(retimed.presentationTime() - end);
    }
    // Silence of the same length and timing, written into the existing data.
    if (kind == Kind::microphone && isMicMuted_) retimed.zeroData();
    if (w) w->append(retimed);
}

void CaptureEngine::checkLevelReport() {
    const double now = platform_.hostTime().seconds();
    if (now - lastLevelReport_ <= levelReportInterval) return;
    lastLevelReport_ = now;
    // While paused the meters show zero, but the stored peaks go on following the sound.
    const float mic = isPaused_ ? 0.0f : micLevel_;
    const float meeting = isPaused_ ? 0.0f : meetingLevel_;
    // Lowered only after being read, so the report carries the full peak.
    micLevel_ *= levelDecayPerReport;
    meetingLevel_ *= levelDecayPerReport;
    // The levels travel as copies, because the members belong to the capture queue.
    executor_->post([weak = weakSelf_, mic, meeting] {
        auto self = weak.lock();
        if (self && self->levelHandler) self->levelHandler(mic, meeting);
    });
}

}  // namespace murmelode
