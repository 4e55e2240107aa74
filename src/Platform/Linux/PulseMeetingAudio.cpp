/*
 * Records what the computer plays through the PulseAudio server and delivers it as mixed sample
 * buffers. Depending on the filter it follows either the playback streams of chosen applications
 * or the default output's monitor. startCapture sends subscriptions and requests under the
 * connection's lock and waits for the first round of answers; from then on callbacks on the event
 * thread keep attached_ in step with the server, each PulseInput adds samples to mixer_, and a
 * timer takes finished stretches out. attached_ and mixer_ are touched only with the lock held,
 * which callbacks already have. stopCapture drains the mixer, drops the streams and closes the
 * connection.
 */
#include "Platform/Linux/PulseMeetingAudio.h"

#include "Core/Log.h"
#include "Platform/Linux/ProcApplications.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>

namespace murmelode {

namespace {

// The default-output monitor's key among the attached streams (no sink input has it).
constexpr std::uint32_t monitorKey = PA_INVALID_INDEX;

// A stream that fails this often within the window is given up.
constexpr int maxFailuresPerWindow = 4;
constexpr auto failureWindow = std::chrono::seconds(10);

// Drops our reference to an operation whose outcome arrives through its callback; the operation
// itself goes on. Null, meaning a refused request, is ignored.
void unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

pa_usec_t usec(std::chrono::milliseconds ms) { return static_cast<pa_usec_t>(ms.count()) * PA_USEC_PER_MSEC; }

}  // namespace

PulseMeetingAudio::PulseMeetingAudio(AudioStreamConfiguration configuration, CaptureStreamHandlers handlers,
                                     std::function<MediaTime()> hostTime)
    : PulseMeetingAudio(std::move(configuration), std::move(handlers), std::move(hostTime), Options()) {}

PulseMeetingAudio::PulseMeetingAudio(AudioStreamConfiguration configuration, CaptureStreamHandlers handlers,
                                     std::function<MediaTime()> hostTime, Options options)
    : configuration_(std::move(configuration)),
      handlers_(std::move(handlers)),
      hostTime_(std::move(hostTime)),
      options_(options) {
    bool zoomListed = false;
    for (const auto& app : configuration_.filter.applications) {
        if (app.processID > 0) processIDs_.insert(app.processID);
        // These names are compared in matches() with the binary a stream reports, not with the
        // application name it displays.
        if (!app.applicationName.empty()) binaryNames_.insert(app.applicationName);
        if (app.bundleIdentifier.starts_with("us.zoom")) zoomListed = true;
    }
    // Zoom's client may run under either of its binary names.
    if (zoomListed) binaryNames_.insert({"zoom", "zoom.real"});
    // Connecting happens here, so constructing this object can block for connectTimeout and throws
    // when no server answers; capture itself begins with startCapture.
    connection_ = std::make_unique<PulseConnection>("Murmelode meeting audio", options_.connectTimeout);
}

PulseMeetingAudio::~PulseMeetingAudio() { stopCapture(); }

// Chooses between the two ways of capturing. Playback stream events matter only when this is true,
// changes of the server's default only when it is false.
bool PulseMeetingAudio::includesApplications() const {
    return configuration_.filter.kind == ContentFilter::Kind::displayIncludingApplications;
}

// The process number is tried first; the binary name catches streams from another process of the
// same program. With 4711 and "zoom" listed, a stream from process 4800 whose binary is "zoom"
// still matches. A stream that reports neither is left out.
bool PulseMeetingAudio::matches(const PulseSinkInputInfo& info) const {
    if (info.processID && processIDs_.contains(*info.processID)) return true;
    return !info.processBinary.empty() && binaryNames_.contains(info.processBinary);
}

void PulseMeetingAudio::startCapture() {
    if (!connection_) throw std::runtime_error("The meeting audio stream was stopped.");
    {
        PulseConnection::Lock lock(*connection_);
        if (started_) return;
        if (!connection_->isReady()) {
            throw std::runtime_error("The connection to the sound server was lost: " + connection_->lastError());
        }
        begin();
    }
    auto deadline = PulseConnection::Clock::now() + options_.connectTimeout;
    // The lock is free during this wait, since the answers that end it are handled on the event
    // thread. fail() ends it too, so a refused request is reported at once rather than at the
    // deadline.
    if (!initialSync_.wait(deadline)) throw std::runtime_error("The sound server did not list its streams in time.");
    PulseConnection::Lock lock(*connection_);
    // failureReason_ alone is not enough: onInputFailed also stores a reason there for a monitor
    // stream that is only being attached again. failureReported_ marks the final failure.
    if (!failureReason_.empty() && failureReported_) throw std::runtime_error(failureReason_);
}

void PulseMeetingAudio::stopCapture() {
    if (!connection_) return;
    {
        PulseConnection::Lock lock(*connection_);
        if (started_ && !stopped_ && mixer_) {
            // What has arrived is kept; nothing is waited for.
            auto end = std::max(mixer_->position(), mixer_->inputEnd());
            // The usual mix delay is skipped here. With position() at 9.80 s, inputEnd() at 9.98 s
            // and the clock at 10.00 s, everything up to 9.98 s is taken; input stamped ahead of
            // the clock is cut at the present.
            end = std::min(end, hostTime_());
            while (auto buffer = mixer_->take(end)) deliver(*buffer);
            // Input that came after its stretch was mixed is lost: worth knowing.
            if (mixer_->droppedFrames() > 0) {
                Log::line("Meeting audio: " + std::to_string(mixer_->droppedFrames()) +
                          " frames arrived too late to be mixed");
            }
        }
        // Set only after draining, because deliver() drops buffers once it is set. Callbacks that
        // are still queued see it and return before touching the state removed below.
        stopped_ = true;
        attached_.clear();
        if (timer_) {
            pa_threaded_mainloop_get_api(connection_->mainloop())->time_free(timer_);
            timer_ = nullptr;
        }
        pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
        connection_->setLostHandler(nullptr);
    }
    // Done outside the lock: the connection's destructor takes it itself and then joins the event
    // thread, which could not finish while it was held here. A second stopCapture, such as the one
    // from our destructor, finds no connection and returns.
    connection_.reset();
}

std::vector<std::uint32_t> PulseMeetingAudio::attachedPlaybackStreams() {
    std::vector<std::uint32_t> result;
    if (!connection_) return result;
    PulseConnection::Lock lock(*connection_);
    for (const auto& [key, entry] : attached_) {
        if (key != monitorKey && entry.input && !entry.input->hasFailed()) result.push_back(key);
    }
    return result;
}

std::string PulseMeetingAudio::monitoredSinkName() {
    if (!connection_) return {};
    PulseConnection::Lock lock(*connection_);
    auto it = attached_.find(monitorKey);
    if (it == attached_.end() || !it->second.input || it->second.input->hasFailed()) return {};
    return it->second.sinkName;
}

// ---- event thread ----

void PulseMeetingAudio::begin() {
    started_ = true;
    mixer_.emplace(configuration_.sampleRate, configuration_.channelCount, hostTime_());
    connection_->setLostHandler([this](std::string message) { fail(message); });

    auto* context = connection_->context();
    pa_context_set_subscribe_callback(
        context,
        [](pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
            subscriptionEvent(c, static_cast<int>(type), index, userdata);
        },
        this);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SERVER);
    // Subscribed before the lists are requested, so a stream that appears in between is reported
    // by an event instead of being missed.
    unref(pa_context_subscribe(context, mask, nullptr, nullptr));
    // Replies come in request order: the outputs are known before the streams.
    unref(pa_context_get_sink_info_list(context, &PulseMeetingAudio::sinkInfo, this));
    if (includesApplications()) {
        resync();
    } else {
        requestDefaults();
    }
    timer_ =
        pa_context_rttime_new(context, pa_rtclock_now() + usec(options_.tick), &PulseMeetingAudio::timerFired, this);
}

void PulseMeetingAudio::timerFired(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_) return;
    self->tick();
    // A time event fires once, so it is set again on each turn, counted from the end of that
    // turn's work.
    pa_context_rttime_restart(self->connection_->context(), event, pa_rtclock_now() + usec(self->options_.tick));
}

void PulseMeetingAudio::tick() {
    // Mixing stays mixDelay behind the clock so that fragments still on their way can be added in
    // time. If mixDelay were 200 ms, a turn at 10.00 s would take buffers up to 9.80 s; the loop
    // ends when take() returns nothing.
    auto end = hostTime_() - MediaTime::fromNanoseconds(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(options_.mixDelay).count());
    while (auto buffer = mixer_->take(end)) deliver(*buffer);
}

void PulseMeetingAudio::deliver(const SampleBuffer& buffer) {
    if (stopped_ || !handlers_.onSample) return;
    handlers_.onSample(buffer);
}

// Reports the first fatal error and ignores later ones. A startCapture still waiting is woken
// through finishInitialSync, after the reason is stored, and throws the same message that
// onStopWithError receives.
void PulseMeetingAudio::fail(const std::string& message) {
    if (failureReported_) return;
    failureReported_ = true;
    failureReason_ = message;
    Log::line("Meeting audio stopped: " + message);
    finishInitialSync();
    if (stopped_ || !handlers_.onStopWithError) return;
    handlers_.onStopWithError(std::make_exception_ptr(std::runtime_error(message)));
}

void PulseMeetingAudio::finishInitialSync() {
    if (initialSyncDone_) return;
    initialSyncDone_ = true;
    initialSync_.signal();
}

void PulseMeetingAudio::subscriptionEvent(pa_context* context, int type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_) return;
    auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->sinks_.erase(index);
            } else {
                unref(pa_context_get_sink_info_by_index(context, index, &PulseMeetingAudio::sinkInfo, self));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (!self->includesApplications()) break;
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                self->detachPlayback(index);
            } else {
                // New and changed streams both lead here; a change includes a move to another
                // output, which onSinkInput recognises by the sink index.
                self->requestSinkInput(index);
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            if (!self->includesApplications()) self->requestDefaults();
            break;
        default: break;
    }
}

// -- outputs --

void PulseMeetingAudio::sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_ || eol != 0 || !info) return;
    self->onSink(PulseQueries::copy(*info));
}

void PulseMeetingAudio::onSink(const PulseSinkInfo& info) {
    sinks_[info.index] = info;
    // Collected first, because erasing from pendingSinks_ would disturb the loop over it. With 41
    // and 42 waiting for sink 3 and 43 for sink 5, the description of sink 3 attaches 41 and 42
    // and leaves 43 waiting.
    std::vector<std::uint32_t> waiting;
    for (const auto& [sinkInput, sinkIndex] : pendingSinks_) {
        if (sinkIndex == info.index) waiting.push_back(sinkInput);
    }
    for (auto sinkInput : waiting) {
        pendingSinks_.erase(sinkInput);
        attachPlayback(sinkInput, info.index);
    }
}

// -- playback streams (applications' own) --

void PulseMeetingAudio::requestSinkInput(std::uint32_t index) {
    unref(pa_context_get_sink_input_info(connection_->context(), index, &PulseMeetingAudio::sinkInputInfo, this));
}

void PulseMeetingAudio::sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_ || eol != 0 || !info) return;
    self->onSinkInput(PulseQueries::copy(*info));
}

void PulseMeetingAudio::resync() {
    // Only one listing runs at a time, as resyncSeen_ holds the streams of a single pass. Requests
    // made meanwhile collapse into one further pass, started when this one ends.
    if (resyncRunning_) {
        resyncAgain_ = true;
        return;
    }
    resyncRunning_ = true;
    resyncSeen_.clear();
    auto* operation =
        pa_context_get_sink_input_info_list(connection_->context(), &PulseMeetingAudio::sinkInputList, this);
    if (!operation) {
        resyncRunning_ = false;
        fail("The sound server refused to list its playback streams: " + connection_->lastError());
        return;
    }
    pa_operation_unref(operation);
}

void PulseMeetingAudio::sinkInputList(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_) return;
    if (eol == 0) {
        if (!info) return;
        self->resyncSeen_.insert(info->index);
        self->onSinkInput(PulseQueries::copy(*info));
        return;
    }
    // Streams that are gone are detached.
    std::vector<std::uint32_t> gone;
    for (const auto& [key, entry] : self->attached_) {
        if (key != monitorKey && !self->resyncSeen_.contains(key)) gone.push_back(key);
    }
    for (auto key : gone) self->detachPlayback(key);
    self->resyncRunning_ = false;
    self->finishInitialSync();
    if (self->resyncAgain_) {
        self->resyncAgain_ = false;
        self->resync();
    }
}

void PulseMeetingAudio::onSinkInput(const PulseSinkInputInfo& info) {
    if (!matches(info)) {
        detachPlayback(info.index);
        return;
    }
    auto it = attached_.find(info.index);
    // A live recording on the same sink is left alone, so repeated change events, such as volume
    // changes, cause no gap. After a move from sink 3 to sink 5 the last test fails, and the
    // stream is attached anew through the new sink's monitor.
    if (it != attached_.end() && it->second.input && !it->second.input->hasFailed() &&
        it->second.sinkIndex == info.sinkIndex) {
        return;
    }
    attachPlayback(info.index, info.sinkIndex);
}

void PulseMeetingAudio::attachPlayback(std::uint32_t sinkInput, std::uint32_t sinkIndex) {
    auto sink = sinks_.find(sinkIndex);
    if (sink == sinks_.end()) {
        // The name of the monitor source comes from the sink, so the stream is parked until onSink
        // receives the description and calls this again.
        pendingSinks_[sinkInput] = sinkIndex;
        unref(pa_context_get_sink_info_by_index(connection_->context(), sinkIndex, &PulseMeetingAudio::sinkInfo, this));
        return;
    }
    // Reuses an existing entry, which keeps its failure count across attachments. The old
    // recording is destroyed before the new one is made, so the same stream is not mixed in twice.
    auto& entry = attached_[sinkInput];
    entry.input.reset();
    entry.sinkIndex = sinkIndex;
    entry.sinkName = sink->second.name;

    PulseInput::Options options;
    options.streamName = "Murmelode meeting audio";
    options.device = sink->second.monitorSourceName;
    options.monitorSinkInput = sinkInput;
    options.isMonitor = true;
    options.sampleRate = configuration_.sampleRate;
    options.channels = configuration_.channelCount;
    PulseInput::Handlers handlers;
    handlers.onData = [this](std::span<const float> samples, MediaTime start) {
        if (!stopped_) mixer_->add(samples, start);
    };
    handlers.onFailed = [this, sinkInput](std::string reason) { onInputFailed(sinkInput, reason); };
    try {
        entry.input = std::make_unique<PulseInput>(*connection_, options, std::move(handlers), hostTime_);
    } catch (const std::exception& e) {
        // The stream may be gone already; its removal event follows.
        Log::line(std::string("Could not attach a playback stream: ") + e.what());
    }
}

// Erasing the entry destroys its recording and its failure count. An unknown index changes
// nothing, so callers need not check first.
void PulseMeetingAudio::detachPlayback(std::uint32_t sinkInput) {
    pendingSinks_.erase(sinkInput);
    failedKeys_.erase(sinkInput);
    attached_.erase(sinkInput);
}

// -- the default output's monitor --

void PulseMeetingAudio::requestDefaults() {
    auto* operation = pa_context_get_server_info(connection_->context(), &PulseMeetingAudio::serverInfo, this);
    if (!operation) {
        fail("The sound server refused to tell its default output: " + connection_->lastError());
        return;
    }
    pa_operation_unref(operation);
}

void PulseMeetingAudio::serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_) return;
    self->onDefaults(info && info->default_sink_name ? info->default_sink_name : "");
}

void PulseMeetingAudio::onDefaults(const std::string& defaultSink) {
    // Remembered because the default can change between question and answer: when it goes from A
    // to B, the description of A may arrive after B is wanted, and defaultSinkInfo then does not
    // attach it.
    wantedDefaultSink_ = defaultSink;
    auto it = attached_.find(monitorKey);
    if (it != attached_.end() && it->second.input && !it->second.input->hasFailed() &&
        it->second.sinkName == defaultSink) {
        finishInitialSync();
        return;
    }
    if (defaultSink.empty()) {
        // No output at all: silence until one appears.
        attached_.erase(monitorKey);
        finishInitialSync();
        return;
    }
    auto* operation = pa_context_get_sink_info_by_name(connection_->context(), defaultSink.c_str(),
                                                       &PulseMeetingAudio::defaultSinkInfo, this);
    if (!operation) {
        fail("The sound server refused to describe its default output: " + connection_->lastError());
        return;
    }
    pa_operation_unref(operation);
}

void PulseMeetingAudio::defaultSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    if (self->stopped_) return;
    if (eol != 0) {
        // The default output vanished between the two questions: its change event follows.
        self->finishInitialSync();
        return;
    }
    if (!info) return;
    auto sink = PulseQueries::copy(*info);
    self->sinks_[sink.index] = sink;
    if (sink.name == self->wantedDefaultSink_) self->attachMonitor(sink);
}

void PulseMeetingAudio::attachMonitor(const PulseSinkInfo& sink) {
    auto& entry = attached_[monitorKey];
    entry.input.reset();
    entry.sinkIndex = sink.index;
    entry.sinkName = sink.name;

    PulseInput::Options options;
    options.streamName = "Murmelode system audio";
    options.device = sink.monitorSourceName;
    options.isMonitor = true;
    options.sampleRate = configuration_.sampleRate;
    options.channels = configuration_.channelCount;
    PulseInput::Handlers handlers;
    handlers.onData = [this](std::span<const float> samples, MediaTime start) {
        if (!stopped_) mixer_->add(samples, start);
    };
    handlers.onReady = [this] { finishInitialSync(); };
    handlers.onFailed = [this](std::string reason) { onInputFailed(monitorKey, reason); };
    try {
        entry.input = std::make_unique<PulseInput>(*connection_, options, std::move(handlers), hostTime_);
    } catch (const std::exception& e) {
        // Unlike one playback stream among several, this recording is the whole capture, so a
        // refusal goes to fail() and not just to the log.
        fail(e.what());
    }
}

// -- failures --

void PulseMeetingAudio::onInputFailed(std::uint32_t key, const std::string& reason) {
    // Runs inside the stream's own callback: it is replaced on a later turn.
    Log::line("Meeting audio stream ended (" + reason + "); attaching again");
    // Destroying the stream here would free the handler that is running, so only its key is noted.
    // Several streams failing together share one scheduled recheck.
    failedKeys_.insert(key);
    if (key == monitorKey) failureReason_ = reason;
    if (recheckScheduled_) return;
    recheckScheduled_ = true;
    pa_mainloop_api_once(pa_threaded_mainloop_get_api(connection_->mainloop()), &PulseMeetingAudio::deferredRecheck,
                         this);
}

void PulseMeetingAudio::deferredRecheck(pa_mainloop_api*, void* userdata) {
    auto* self = static_cast<PulseMeetingAudio*>(userdata);
    self->recheckScheduled_ = false;
    if (self->stopped_) return;
    self->recheckFailed();
}

void PulseMeetingAudio::recheckFailed() {
    // Taken out first, so that failures reported from here on land in a fresh set for the next
    // turn; a moved-from set is not guaranteed to be empty, hence the clear.
    auto keys = std::move(failedKeys_);
    failedKeys_.clear();
    auto now = std::chrono::steady_clock::now();
    bool anyPlayback = false;
    for (auto key : keys) {
        auto it = attached_.find(key);
        if (it == attached_.end()) continue;
        it->second.input.reset();
        if (key == monitorKey) {
            // The window starts at its first failure and does not slide. Failures at 0, 2, 4 and 6
            // s count 1 to 4 and are retried; one at 8 s counts 5 and ends the capture, while one
            // at 11 s would instead open a new window with a count of 1.
            if (now - monitorFailureWindow_ > failureWindow) {
                monitorFailureWindow_ = now;
                monitorFailures_ = 0;
            }
            if (++monitorFailures_ > maxFailuresPerWindow) {
                fail("The system audio stream failed: " + failureReason_);
                return;
            }
            // The default may have changed, so it is asked for again instead of reopening the old
            // monitor. With the input reset above, onDefaults does not take the entry as already
            // attached.
            requestDefaults();
            continue;
        }
        auto& entry = it->second;
        if (now - entry.failureWindowStart > failureWindow) {
            entry.failureWindowStart = now;
            entry.recentFailures = 0;
        }
        if (++entry.recentFailures > maxFailuresPerWindow) {
            // This one stream cannot be heard; the others go on.
            Log::line("A playback stream keeps failing; it is left out");
            continue;
        }
        anyPlayback = true;
    }
    // One listing serves all failed streams: those still present have no input and are attached
    // again by onSinkInput, those gone are detached when the list ends.
    if (anyPlayback) resync();
}

}  // namespace murmelode
