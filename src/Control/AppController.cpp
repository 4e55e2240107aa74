/*
 * Takes one recording at a time from start through capture to a finished media file, then, if the
 * settings ask for it, on to a Drive copy and a transcript. The public calls check and change the
 * phase at once, then spawn a coroutine on executor_ for the slow part; that coroutine holds a
 * shared pointer, so the controller outlives it. The store is the authority on a recording: after
 * a wait the steps look it up again by id and change just their own fields. Progress texts are
 * held through leases, so overlapping jobs on one recording can hand the display to each other.
 * Setting an observed value may run an observer that stops the recording, which is why checks are
 * repeated after such calls.
 */
#include "Control/AppController.h"

#include "Async/Spawn.h"
#include "Control/AccessibilityTrust.h"
#include "Control/CaptureSession.h"
#include "Control/DriveCopying.h"
#include "Control/MediaProcessing.h"
#include "Control/Notifier.h"
#include "Control/Permissions.h"
#include "Control/PointerLocation.h"
#include "Control/Transcribing.h"
#include "Control/ZoomMuteSource.h"
#include "Control/ZoomPrompt.h"
#include "Core/AppSettings.h"
#include "Core/Formatters.h"
#include "Core/Log.h"
#include "Core/RecordingStore.h"
#include "Core/Text.h"
#include "Recording/CaptureError.h"
#include "Recording/ZoomMonitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace murmelode {

namespace {

// The text shown and kept in lastError; outside text (a library's, a server's) is bounded.
std::string describe(std::exception_ptr error) {
    try {
        // The pointer's content can only be examined by rethrowing it. It must not be null:
        // callers pass a caught exception or one they have tested.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Text::truncateUtf8(e.what(), Text::maxOutsideMessageBytes);
    } catch (...) {
        return "An unknown error occurred.";
    }
}

// Tells missing capture permission apart from other failures by type and code; anything that is
// not a CaptureError ends in the catch-all and gives false. startTask uses the answer to raise
// permissionProblem beside the message.
bool isPermissionError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return e.code() == CaptureError::Code::microphonePermissionDenied ||
               e.code() == CaptureError::Code::screenPermissionDenied;
    } catch (...) {
        return false;
    }
}

// Keeps fractions of a second, and is negative when `to` lies before `from`.
double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

// A file system entry at the path, whatever it is (a dangling link counts).
bool entryExists(const std::filesystem::path& path) {
    // symlink_status looks at the entry itself instead of following a link, and the error_code
    // form does not throw: a path that can't be examined counts as absent.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The recipe from configureShared() and the controller that the first shared() call builds from
// it. The mutex guards both.
struct SharedController {
    std::mutex mutex;
    std::function<AppController::Collaborators()> make;
    std::shared_ptr<AppController> instance;
};

SharedController& sharedController() {
    // Allocated and never deleted, so the shared controller is not torn down during static
    // destruction at exit.
    static SharedController* shared = new SharedController();
    return *shared;
}

}  // namespace

// ---- creation and start-up ----

std::shared_ptr<AppController> AppController::create(Collaborators collaborators) {
    auto controller = std::make_shared<AppController>(Token{}, std::move(collaborators));
    // startUp() needs weak_from_this() and shared_from_this(), which work only once a shared_ptr
    // owns the object, so it can't be called from the constructor.
    controller->startUp();
    return controller;
}

AppController::AppController(Token, Collaborators c)
    : settings_(std::move(c.settings)),
      store_(std::move(c.store)),
      zoom_(std::move(c.zoom)),
      permissions_(std::move(c.permissions)),
      makeCaptureSession_(std::move(c.makeCaptureSession)),
      media_(std::move(c.media)),
      zoomMute_(std::move(c.zoomMute)),
      notifier_(std::move(c.notifier)),
      prompt_(std::move(c.prompt)),
      accessibility_(std::move(c.accessibility)),
      pointer_(std::move(c.pointer)),
      makeTranscriber_(std::move(c.makeTranscriber)),
      drive_(std::move(c.drive)),
      now_(std::move(c.now)),
      executor_(c.executor ? std::move(c.executor) : mainExecutor()) {
    // The default transcriber runs on the same executor, already chosen in the initializer list.
    // Only with this default does the controller take charge of the temporary folder; a caller
    // bringing its own factory keeps that job, and start-up then removes nothing there.
    if (!makeTranscriber_) {
        TranscriptionService::Collaborators service;
        service.executor = executor_;
        service.temporaryDirectory = c.temporaryDirectory;
        makeTranscriber_ = transcriptionServiceFactory(std::move(service));
        ownsTranscriptionService_ = true;
        temporaryDirectory_ = c.temporaryDirectory;
    }
    if (!drive_) drive_ = makeDriveCopying(executor_);
}

// The scheduled tick holds only a weak pointer, so it never keeps the controller alive.
AppController::~AppController() { ticker_.cancel(); }

std::shared_ptr<AppController> AppController::shared() {
    auto& shared = sharedController();
    std::function<Collaborators()> make;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.instance) return shared.instance;
        if (!shared.make) throw std::logic_error("AppController::shared() used before configureShared()");
        // Copied so that building and starting the controller happens with the mutex released;
        // create() runs a lot of other code, and none of it should run under this lock.
        make = shared.make;
    }
    auto controller = create(make());
    std::lock_guard lock(shared.mutex);
    // The lock was released while building, so the slot is checked again. If another call filled
    // it first, that instance is the one returned to both.
    if (!shared.instance) shared.instance = std::move(controller);
    return shared.instance;
}

void AppController::configureShared(std::function<Collaborators()> makeCollaborators) {
    auto& shared = sharedController();
    std::lock_guard lock(shared.mutex);
    // Takes effect for an instance not yet built; shared() returns an existing one without looking
    // at the recipe.
    shared.make = std::move(makeCollaborators);
}

void AppController::startUp() {
    // The order matters. The library is loaded before the two repair passes walk it, and the
    // handlers are in place before zoom_ starts, so an early report is not lost. Leftover
    // transcriptions are failed before recovery begins, because recovery can start new
    // transcriptions whose running state must not be taken for a leftover.
    permissions_->refresh();
    store_->reload();

    // The controller holds zoom_ and zoom_ holds these handlers, so a strong pointer here would
    // form a cycle and keep both alive.
    std::weak_ptr<AppController> weak = weak_from_this();
    zoom_->onMeetingStarted = [weak] {
        if (auto self = weak.lock()) self->zoomMeetingStarted();
    };
    zoom_->onMeetingEnded = [weak] {
        if (auto self = weak.lock()) self->zoomMeetingEnded();
    };
    zoom_->start();
    notifier_->setUp();
    failLeftoverTranscriptions();
    recoverInterruptedRecordings();
}

void AppController::failLeftoverTranscriptions() {
    // No transcription runs yet in this process: a running state on disk was cut off
    // by a quit or a crash, and nothing would ever end it. It is not retried.
    auto recordings = store_->recordings();
    // Walks a copy of the list, since save() is called on the store inside the loop.
    for (const auto& found : recordings) {
        if (found.transcriptState != TranscriptState::running) continue;
        Recording copy = found;
        copy.transcriptState = TranscriptState::failed;
        copy.lastError = std::string(transcriptionInterruptedText);
        store_->save(copy);
    }
    // The speech audio those transcriptions left in the temporary folder.
    if (ownsTranscriptionService_) TranscriptionService::removeLeftoverFolders(temporaryDirectory_);
}

void AppController::recoverInterruptedRecordings() {
    auto recordings = store_->recordings();
    for (const auto& found : recordings) {
        // Both states mean the earlier run ended between the first capture and the finished file.
        // Ready and failed recordings are left alone.
        if (found.state != ProcessingState::recording && found.state != ProcessingState::processing) continue;
        Recording copy = found;
        auto source = copy.folder / "Source";
        // The tracks are judged by what is on disk, not by what the record last said. With just
        // microphone.m4a present, the meeting flag becomes false and the microphone flag true,
        // which is enough for finalizeSteps to go on; with neither track it marks the recording
        // failed.
        copy.hasMeetingTrack = entryExists(source / "meeting-audio.m4a");
        copy.hasMicrophoneTrack = entryExists(source / "microphone.m4a");
        // A recording made without video never gains one.
        copy.hasVideo = copy.hasVideo && entryExists(source / "screen.mov");
        copy.state = ProcessingState::processing;
        // Saved as processing before the work begins, so if this run is cut off too, the next
        // start finds the recording again.
        store_->save(copy);
        spawn(executor_, finalizeTask(shared_from_this(), copy.id, true));
    }
}

// ---- activities ----

void AppController::setActivity(const Uuid& id, std::string text) {
    activities.mutate([&](auto& map) { map[id] = std::move(text); });
    // isProcessing is derived from the map and is read back after the change, since an observer of
    // the map may have altered it meanwhile.
    isProcessing.set(!activities.get().empty());
}

void AppController::removeActivity(const Uuid& id) {
    activities.mutate([&](auto& map) { map.erase(id); });
    isProcessing.set(!activities.get().empty());
}

// Replaces what is shown without touching leases_, so a lease that is still held writes its text
// again at its next update.
void AppController::assignActivities(std::map<Uuid, std::string> map) {
    activities.set(std::move(map));
    isProcessing.set(!activities.get().empty());
}

// Puts a new text on top of those already held for the recording; the last in the list is the one
// shown. If saving is held and transcribing begins, transcribing shows. Ending saving then changes
// nothing visible, while ending transcribing first would bring the saving text back.
AppController::ActivityLease AppController::beginActivity(const Uuid& id, std::string text) {
    auto number = nextLease_++;
    leases_[id].push_back({number, text});
    setActivity(id, std::move(text));
    return ActivityLease(weak_from_this(), id, number);
}

void AppController::updateLease(const Uuid& id, std::uint64_t number, std::string text) {
    auto found = leases_.find(id);
    // A report may arrive after its lease has ended; with no matching number it is dropped, so it
    // can't revive a finished activity.
    if (found == leases_.end()) return;
    auto& held = found->second;
    auto it = std::find_if(held.begin(), held.end(), [&](const LeaseText& l) { return l.number == number; });
    if (it == held.end()) return;
    // Moving the entry to the end makes the latest update the one shown. With leases 1 and 2 held,
    // an update of 1 gives the order 2, 1 and shows the text of 1; when 1 ends, the text of 2
    // returns.
    held.erase(it);
    held.push_back({number, text});
    setActivity(id, std::move(text));
}

void AppController::endLease(const Uuid& id, std::uint64_t number) {
    auto found = leases_.find(id);
    if (found == leases_.end()) return;
    auto& held = found->second;
    auto it = std::find_if(held.begin(), held.end(), [&](const LeaseText& l) { return l.number == number; });
    if (it == held.end()) return;
    // Worked out before the erase, which invalidates the iterator. Only the end of the shown lease
    // changes the display; one further down leaves silently.
    bool wasShown = std::next(it) == held.end();
    held.erase(it);
    if (held.empty()) {
        leases_.erase(found);
        removeActivity(id);
    } else if (wasShown) {
        setActivity(id, held.back().text);
    }
}

// The source is left with number 0, which marks an empty lease, so the entry is ended once and not
// by both objects.
AppController::ActivityLease::ActivityLease(ActivityLease&& other) noexcept
    : owner_(std::move(other.owner_)), id_(other.id_), number_(std::exchange(other.number_, 0)) {}

AppController::ActivityLease& AppController::ActivityLease::operator=(ActivityLease&& other) noexcept {
    if (this != &other) {
        // The lease held so far is ended before the new one is taken over. The self-assignment
        // test keeps this from ending the very lease being kept.
        release();
        owner_ = std::move(other.owner_);
        id_ = other.id_;
        number_ = std::exchange(other.number_, 0);
    }
    return *this;
}

AppController::ActivityLease::~ActivityLease() { release(); }

void AppController::ActivityLease::update(std::string text) {
    if (number_ == 0) return;
    // The owner is held weakly: a lease doesn't keep the controller alive, and updates after its
    // end do nothing.
    if (auto owner = owner_.lock()) owner->updateLease(id_, number_, std::move(text));
}

void AppController::ActivityLease::release() noexcept {
    // Cleared before the call, so a second release does nothing. transcribeTask relies on this
    // when it releases the handed-over lease early and the destructor follows later.
    auto number = std::exchange(number_, 0);
    if (number == 0) return;
    try {
        if (auto owner = owner_.lock()) owner->endLease(id_, number);
    } catch (...) {
        // An observer's error must not escape a destructor.
        Log::line("an activity observer failed: " + describe(std::current_exception()));
    }
}

// ---- starting ----

void AppController::startRecording(RecordingSource source) {
    if (phase.get() != Phase::idle || refusingRecordings_) return;
    // Set before the coroutine is spawned, so a second call is refused even if startTask has not
    // run yet.
    phase.set(Phase::starting);
    errorMessage.set(std::nullopt);
    permissionProblem.set(false);
    prompt_->dismiss();
    spawn(executor_, startTask(shared_from_this(), source));
}

CaptureConfiguration AppController::configuration(RecordingSource source, const std::filesystem::path& folder) {
    CaptureConfiguration c;
    c.source = source;
    // An in-person recording never gets video, whatever the format setting says. startTask works
    // out the same condition for the store's record, and the two must agree.
    c.captureVideo = settings_->captureFormat.get() == CaptureFormat::video && source != RecordingSource::inPerson;
    c.includeMicrophone = settings_->includeMicrophone.get();
    c.quality = settings_->audioQuality.get();
    c.microphoneID = settings_->microphoneID.get();
    auto rate = settings_->videoFrameRate.get();
    // Limits the stored number to the range of int before narrowing, so the cast keeps its
    // meaning. With a 32-bit int, 5000000000 becomes 2147483647.
    c.frameRate = static_cast<int>(
        std::clamp<std::int64_t>(rate, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    c.displayID = videoDisplay();
    // Recovery and stoppedEngine look for these same three names under Source, so a change here
    // must be made there as well.
    c.meetingTrackURL = folder / "Source" / "meeting-audio.m4a";
    c.microphoneTrackURL = folder / "Source" / "microphone.m4a";
    c.screenURL = folder / "Source" / "screen.mov";
    return c;
}

// Prefers the display set by the user if it is connected, then the one under the pointer, and
// otherwise names none. With 3 chosen but only 1 and 2 connected and the pointer on 2, the result
// is 2.
std::optional<std::uint32_t> AppController::videoDisplay() {
    auto chosen = settings_->videoDisplayID.get();
    // Outside the range of a display number names no display: automatic.
    if (chosen < 0 || chosen > std::numeric_limits<std::uint32_t>::max()) chosen = 0;
    auto screens = pointer_->screens();
    if (chosen != 0) {
        for (const auto& screen : screens)
            if (screen.displayID && *screen.displayID == static_cast<std::uint32_t>(chosen)) return screen.displayID;
    }
    auto location = pointer_->location();
    if (!location) return std::nullopt;
    for (const auto& screen : screens)
        if (screen.contains(*location)) return screen.displayID;
    return std::nullopt;
}

Task<void> AppController::startTask(std::shared_ptr<AppController> self, RecordingSource source) {
    std::optional<Recording> created;
    // An error from the store, the factory or the engine is kept here and dealt with once below,
    // so they share one way back to idle.
    std::exception_ptr failure;
    bool captureVideo =
        self->settings_->captureFormat.get() == CaptureFormat::video && source != RecordingSource::inPerson;
    try {
        created = self->store_->create(source, captureVideo);
    } catch (...) {
        failure = std::current_exception();
    }

    std::shared_ptr<CaptureSession> engine;
    if (!failure) {
        try {
            engine = self->makeCaptureSession_();
            // The handlers are stored in the engine itself, so they hold it weakly as well as the
            // controller; a strong pointer would keep the engine alive for good.
            std::weak_ptr<AppController> weakSelf = self;
            std::weak_ptr<CaptureSession> weakEngine = engine;
            // Each report names its engine, so a late one from an earlier engine
            // can never touch the recording that runs now.
            engine->levelHandler = [weakSelf, weakEngine](float microphone, float meeting) {
                auto controller = weakSelf.lock();
                auto from = weakEngine.lock();
                if (controller && from) controller->levelsReported(from, microphone, meeting);
            };
            engine->failureHandler = [weakSelf, weakEngine](std::exception_ptr error) {
                auto controller = weakSelf.lock();
                auto from = weakEngine.lock();
                if (controller && from) controller->captureFailed(from, error);
            };
            auto config = self->configuration(source, created->folder);
            // Must be set before start(): while the phase is starting, captureFailed accepts a
            // report only from this engine. The failure slot is cleared so nothing from an earlier
            // attempt is carried over.
            self->startingEngine_ = engine;
            self->failureWhileStarting_ = nullptr;
            co_await engine->start(std::move(config));
        } catch (...) {
            failure = std::current_exception();
        }
    }

    self->startingEngine_.reset();
    // Taken out and cleared in one step; it is acted on once the phase is recording, or dropped if
    // the start itself failed.
    auto earlyFailure = std::exchange(self->failureWhileStarting_, nullptr);
    if (failure) {
        if (created) {
            // An error while deleting the folder is ignored rather than thrown, because an
            // exception here would leave the phase at starting and block later recordings.
            std::error_code ec;
            std::filesystem::remove_all(created->folder, ec);
            self->store_->reload();
        }
        self->phase.set(Phase::idle);
        auto message = describe(failure);
        self->errorMessage.set(message);
        if (isPermissionError(failure)) self->permissionProblem.set(true);
        self->permissions_->refresh();
        self->post("Couldn't start recording", message);
        co_return;
    }

    // Engine, active recording and clock are set up before the phase changes. An observer told of
    // the recording phase may call stopRecording() at once, and that needs engine_ and active in
    // place.
    self->engine_ = engine;
    self->videoDescription.set(engine->videoDescription());
    self->active.set(*created);
    self->startedAt_ = self->now_();
    self->pausedTotal_ = 0;
    self->pauseBegan_ = std::nullopt;
    self->isPaused.set(false);
    self->isMicMuted.set(false);
    self->isMutedInZoom.set(false);
    self->elapsed.set(0);
    self->zoomMute_->forgetEarlierAnswers();
    self->phase.set(Phase::recording);

    // An observer may have stopped the recording already.
    if (!self->isCurrent(engine)) co_return;
    // A source that died while the capture was starting ends the recording now.
    if (earlyFailure) {
        // The phase is recording and the engine is current by now, so this takes the ordinary
        // interrupted path and whatever was captured still gets finalized.
        self->captureFailed(engine, earlyFailure);
        co_return;
    }
    // The prompt is given at most once in the controller's lifetime, and only when the recording
    // would really follow Zoom's mute state.
    if (self->followsZoomMute() && !self->askedForAccessibility_ && !self->accessibility_->isTrusted()) {
        self->askedForAccessibility_ = true;
        self->accessibility_->promptForTrust();
    }
    self->syncZoomMute();
    self->startTicker();
}

// ---- while recording ----

bool AppController::isCurrent(const std::shared_ptr<CaptureSession>& engine) const {
    // The phase is part of the test because engine_ stays set through stopping until
    // resetRecordingState(); comparing engines alone would still accept a capture that is being
    // ended.
    return engine && engine == engine_ && phase.get() == Phase::recording;
}

void AppController::levelsReported(const std::shared_ptr<CaptureSession>& engine, float microphone, float meeting) {
    if (!engine || engine != engine_) return;
    // Compared with the last published level, so small jitter is held back but a slow drift gets
    // through: from 0.50, a report of 0.51 is ignored and a later 0.53 is published.
    if (std::fabs(micLevel.get() - microphone) > 0.02f) micLevel.set(microphone);
    // An observer of the first level may have ended the recording, and the second meter must not
    // be written after a reset.
    if (engine != engine_) return;
    if (std::fabs(meetingLevel.get() - meeting) > 0.02f) meetingLevel.set(meeting);
}

void AppController::captureFailed(const std::shared_ptr<CaptureSession>& engine, std::exception_ptr error) {
    if (phase.get() == Phase::starting && engine && engine == startingEngine_.lock()) {
        // Acted on once the start has finished; the first failure is the one told.
        if (!failureWhileStarting_) failureWhileStarting_ = error;
        return;
    }
    if (!isCurrent(engine)) return;
    // Told before stopping. stopRecording() moves the phase on, so further failure reports from
    // the same engine no longer pass isCurrent and can't replace this message.
    errorMessage.set(interruptedPrefix + describe(error));
    stopRecording();
}

bool AppController::activeRecordingUsesMicrophone() const {
    const auto& recording = active.get();
    if (!recording) return false;
    // In person the microphone is the source, so the setting doesn't apply.
    if (recording->source == RecordingSource::inPerson) return true;
    return settings_->includeMicrophone.get();
}

bool AppController::followsZoomMute() const {
    const auto& recording = active.get();
    return recording && settings_->followZoomMute.get() && recording->source != RecordingSource::inPerson &&
           activeRecordingUsesMicrophone();
}

void AppController::togglePause() {
    // A local copy keeps the engine alive and gives something to compare with after observers have
    // run.
    auto engine = engine_;
    if (!isCurrent(engine)) return;
    isPaused.setAlways(!isPaused.get());
    if (!isCurrent(engine)) return;
    // Read back rather than assumed, since an observer may have toggled it again; engine and clock
    // follow the final value.
    bool paused = isPaused.get();
    engine->setPaused(paused);
    auto now = now_();
    if (paused) {
        pauseBegan_ = now;
    } else if (pauseBegan_) {
        pausedTotal_ += secondsBetween(*pauseBegan_, now);
        pauseBegan_ = std::nullopt;
    }
}

void AppController::toggleMicrophoneMute() {
    auto engine = engine_;
    if (!isCurrent(engine)) return;
    isMicMuted.setAlways(!isMicMuted.get());
    if (!isCurrent(engine)) return;
    // The microphone is silenced while either cause holds, so unmuting by hand does not open it
    // while Zoom is muted.
    engine->setMicrophoneMuted(isMicMuted.get() || isMutedInZoom.get());
}

void AppController::syncZoomMute() {
    auto engine = engine_;
    if (!isCurrent(engine)) return;
    // An unknown answer counts as not muted. When following is switched off during a recording,
    // this becomes false and the next tick lifts the Zoom mute.
    bool muted = followsZoomMute() && zoomMute_->isMutedInZoom().value_or(false);
    if (muted == isMutedInZoom.get()) return;
    isMutedInZoom.set(muted);
    if (!isCurrent(engine)) return;
    engine->setMicrophoneMuted(isMicMuted.get() || isMutedInZoom.get());
}

// Time since the start minus the finished pauses and the one still running. Started at 0, paused
// at 10 and resumed at 25, pausedTotal_ is 15, so at 40 the result is 25. During a pause the
// result stands still at 10. Before a first start it is 0.
double AppController::recordedTime(Date now) const {
    if (!startedAt_) return 0;
    double paused = pausedTotal_;
    if (pauseBegan_) paused += secondsBetween(*pauseBegan_, now);
    return secondsBetween(*startedAt_, now) - paused;
}

void AppController::startTicker() {
    // Each timer fires once and tick() sets the next, so an earlier one is cancelled first;
    // otherwise two chains could run side by side.
    invalidateTicker();
    if (phase.get() != Phase::recording) return;
    std::weak_ptr<AppController> weak = weak_from_this();
    ticker_ = executor_->postAfter(tickInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void AppController::tick() {
    // Only while recording: a ticker never outlives the capture it belongs to.
    if (phase.get() != Phase::recording || !startedAt_) return;
    auto engine = engine_;
    std::weak_ptr<AppController> weak = weak_from_this();
    // Set before the values below are published: if an observer stops the recording,
    // invalidateTicker() then cancels this new timer, not one that has already fired.
    ticker_ = executor_->postAfter(tickInterval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    double recorded = recordedTime(now_());
    // Publishes only when the whole second changes: from 12.2, a reading of 12.9 tells observers
    // nothing and 13.1 does.
    if (std::trunc(recorded) != std::trunc(elapsed.get())) elapsed.set(recorded);
    if (!isCurrent(engine)) return;
    syncZoomMute();
}

void AppController::invalidateTicker() {
    ticker_.cancel();
    ticker_ = TimerHandle();
}

// ---- stopping, discarding, finalizing ----

void AppController::stopRecording() {
    if (phase.get() != Phase::recording || !engine_ || !active.get()) return;
    auto engine = engine_;
    // Copied because resetRecordingState() clears active long before finalizing is done.
    auto copy = *active.get();
    invalidateTicker();
    phase.set(Phase::stopping);
    spawn(executor_, stopTask(shared_from_this(), std::move(engine), std::move(copy)));
}

void AppController::discardRecording() {
    if (phase.get() != Phase::recording || !engine_ || !active.get()) return;
    auto engine = engine_;
    auto copy = *active.get();
    invalidateTicker();
    // Uses the same stopping phase as an ordinary stop, so the two exclude each other: whichever
    // is called first wins.
    phase.set(Phase::stopping);
    spawn(executor_, discardTask(shared_from_this(), std::move(engine), std::move(copy)));
}

void AppController::resetRecordingState() {
    // Dropped first, so late level reports fail the engine comparison and can't raise the meters
    // again after they are set to 0.
    engine_ = nullptr;
    videoDescription.set(std::nullopt);
    active.set(std::nullopt);
    isPaused.set(false);
    isMicMuted.set(false);
    isMutedInZoom.set(false);
    micLevel.set(0);
    meetingLevel.set(0);
    // Idle comes last because it allows a new start. An observer may begin one at once, and a
    // reset after that would wipe the new recording's state.
    phase.set(Phase::idle);
}

Task<CaptureResult> AppController::stoppedEngine(std::shared_ptr<CaptureSession> engine, Recording copy) {
    std::exception_ptr error;
    try {
        auto result = co_await engine->stop();
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    // The phase must leave stopping whatever happened; the track files on disk say
    // what finalizing can still save.
    Log::line("stopping the capture failed: " + describe(error));
    // The fallback result is built from the files, so callers get a usable answer and need no
    // error path of their own.
    auto source = copy.folder / "Source";
    CaptureResult found;
    found.meeting = entryExists(source / "meeting-audio.m4a");
    found.microphone = entryExists(source / "microphone.m4a");
    found.screen = copy.hasVideo && entryExists(source / "screen.mov");
    co_return found;
}

Task<void> AppController::stopTask(std::shared_ptr<AppController> self, std::shared_ptr<CaptureSession> engine,
                                   Recording copy) {
    auto result = co_await stoppedEngine(engine, copy);
    // Only this step's fields change: a rename made while recording survives, and
    // a recording deleted meanwhile is not written back.
    if (auto current = self->store_->recording(copy.id)) {
        // A provisional value, behind by up to about a second because of how elapsed is published.
        // finalizeSteps replaces it with the length of the finished file.
        current->duration = self->elapsed.get();
        current->hasMeetingTrack = result.meeting;
        current->hasMicrophoneTrack = result.microphone;
        current->hasVideo = result.screen;
        current->state = ProcessingState::processing;
        self->store_->save(*current);
    }
    // Back to idle before the media file is made, so a new recording can start while this one is
    // being finished.
    self->resetRecordingState();
    co_await self->finalize(copy.id, false);
}

Task<void> AppController::discardTask(std::shared_ptr<AppController> self, std::shared_ptr<CaptureSession> engine,
                                      Recording copy) {
    // The result is not needed, but the engine has to be done with the files before their folder
    // is moved.
    co_await stoppedEngine(engine, copy);
    self->resetRecordingState();
    auto current = self->store_->recording(copy.id);
    if (!current) co_return;  // already deleted
    std::exception_ptr trashError;
    try {
        co_await self->store_->deleteRecordingAndWait(*current);
    } catch (...) {
        trashError = std::current_exception();
    }
    if (!trashError) {
        self->post("Recording discarded", current->title + " was moved to the Trash.");
        co_return;
    }
    // The folder is still there: keep the recording, and say why it stayed.
    auto text = std::string(trashFailedPrefix) + describe(trashError);
    // Falls back to the copy read before the attempt, so the recording is written back even if the
    // store no longer lists it.
    auto kept = self->store_->recording(copy.id).value_or(*current);
    kept.state = ProcessingState::failed;
    kept.lastError = text;
    self->store_->save(kept);
    self->post("Couldn't discard recording", text);
}

Task<void> AppController::finalize(Uuid id, bool recovered) { return finalizeTask(shared_from_this(), id, recovered); }

Task<void> AppController::finalizeTask(std::shared_ptr<AppController> self, Uuid id, bool recovered) {
    auto recording = self->store_->recording(id);
    if (!recording) co_return;
    // The lease is moved into finalizeSteps, so the saving text goes away however those steps end,
    // unless transcription takes it over.
    auto saving = self->beginActivity(id, savingText);
    try {
        // Errors not dealt with inside the steps end here in the log, so they don't reach the
        // recovery and stop tasks that wait on this.
        co_await finalizeSteps(self, *recording, recovered, std::move(saving));
    } catch (...) {
        Log::line("finalizing failed: " + describe(std::current_exception()));
    }
}

Task<void> AppController::finalizeSteps(std::shared_ptr<AppController> self, Recording recording, bool recovered,
                                        ActivityLease saving) {
    auto& store = *self->store_;
    // One audio track is enough to go on; video alone is not.
    if (!recording.hasMeetingTrack && !recording.hasMicrophoneTrack) {
        recording.state = ProcessingState::failed;
        recording.lastError = noAudioText;
        store.save(recording);
        self->post("Nothing was recorded", noAudioText);
        co_return;
    }

    std::string fileName;
    std::exception_ptr failure;
    // The library's Trash refuses the recording while its media file is made.
    struct Rendering {
        std::map<Uuid, int>& marks;
        Uuid id;
        ~Rendering() {
            // The marks are counted, so overlapping work on the same recording stays marked until
            // the last one ends, and no zero entries are left behind.
            if (--marks[id] == 0) marks.erase(id);
        }
    };
    // Kept in an optional so it can be ended early; on the failure paths the destructor ends it.
    auto rendering = std::make_optional<Rendering>(self->rendering_, recording.id);
    ++self->rendering_[recording.id];
    try {
        auto quality = self->settings_->audioQuality.get();
        fileName = co_await self->media_->buildFinalMedia(recording, quality);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // After a recovery the user is told that the recording was interrupted, which explains
        // more than the error of rendering a cut-off track.
        auto text = recovered ? std::string(interruptedText) : describe(failure);
        auto current = store.recording(recording.id);
        if (current) {
            current->state = ProcessingState::failed;
            current->lastError = text;
            store.save(*current);
        }
        self->post("Couldn't save recording", text);
        co_return;
    }

    double duration = co_await self->media_->duration(recording.folder / fileName);
    // Held until the length has been read, since that still uses the finished file.
    rendering.reset();

    auto current = store.recording(recording.id);
    // Deleted while it was rendered: nothing to tell, copy or transcribe.
    if (!current) co_return;
    current->mediaFileName = fileName;
    current->duration = duration;
    // Must be saved before the steps below: copying and transcribing both look the recording up
    // again and skip one that isn't ready.
    current->state = ProcessingState::ready;
    store.save(*current);
    self->post("Recording saved", current->title + " · " + Formatters::durationText(duration));

    // The media is copied before transcription, which can take long; transcribeTask copies again
    // once the transcript is there.
    if (self->settings_->driveSyncEnabled.get()) co_await self->syncToDrive(recording.id);
    // Transcription takes the entry over from saving without a gap.
    if (self->settings_->autoTranscribe.get()) co_await transcribeTask(self, recording.id, std::move(saving));
}

// ---- transcription and Drive copying ----

namespace {

// A recording's place in the set of transcriptions this process runs.
class TranscribingMark {
public:
    TranscribingMark(Observed<std::set<Uuid>>& set, Uuid id) : set_(&set), id_(id) {
        // Changes a copy and sets it whole, so observers are told of the change. The destructor
        // does the same in reverse, and catches because an exception leaving a destructor would
        // end the program.
        auto marked = set_->get();
        marked.insert(id_);
        set_->set(std::move(marked));
    }
    TranscribingMark(const TranscribingMark&) = delete;
    TranscribingMark& operator=(const TranscribingMark&) = delete;
    ~TranscribingMark() {
        try {
            auto marked = set_->get();
            marked.erase(id_);
            set_->set(std::move(marked));
        } catch (...) {
            Log::line("a transcription observer failed: " + describe(std::current_exception()));
        }
    }

private:
    Observed<std::set<Uuid>>* set_;
    Uuid id_;
};

}  // namespace

// Called directly there is no saving text to take over, so an empty lease is passed and releasing
// it does nothing.
Task<void> AppController::transcribe(Uuid id) { return transcribeTask(shared_from_this(), id, ActivityLease{}); }

Task<void> AppController::syncToDrive(Uuid id) { return syncToDriveTask(shared_from_this(), id); }

Task<void> AppController::transcribeTask(std::shared_ptr<AppController> self, Uuid id, ActivityLease handedOver) {
    auto& store = *self->store_;
    auto recording = store.recording(id);
    // The guard is this process's own set: a running state left on disk by an
    // earlier run blocks nothing.
    if (!recording || recording->state != ProcessingState::ready || self->transcribing.get().count(id)) co_return;
    // Nothing suspends between the guard above and this mark, so a second call can't slip in
    // between. An optional lets the mark end before the success is announced.
    auto mark = std::make_optional<TranscribingMark>(self->transcribing, id);

    if (auto current = store.recording(id)) {
        current->transcriptState = TranscriptState::running;
        current->lastError = std::nullopt;
        store.save(*current);
    }
    // The new text is put on top before the old lease is released; the other way round the
    // activity would vanish for a moment.
    auto lease = self->beginActivity(id, transcribingText);
    handedOver.release();
    auto job = self->beginJob(id);

    std::weak_ptr<AppController> weak = self;
    // The callback carries the number, not the lease. Reports that come after the lease has ended
    // then find no entry and are ignored.
    auto number = lease.number_;
    std::function<void(const std::string&)> progress = [weak, id, number](const std::string& text) {
        if (auto controller = weak.lock()) controller->updateLease(id, number, text);
    };

    std::optional<Transcript> transcript;
    std::exception_ptr failure;
    try {
        auto transcriber = self->makeTranscriber_(self->settings_);
        // Turns an empty result from the factory into an ordinary failure, reported like the
        // others.
        if (!transcriber) throw std::logic_error("No transcriber was made");
        auto made = co_await transcriber->transcribe(*recording, progress, job->token());
        transcript = std::move(made);
    } catch (...) {
        // Kept instead of reported here, because a cancelled job may surface as an exception too,
        // and the cancel check has to come before any message.
        failure = std::current_exception();
    }
    // Stopped for the Trash: the record is gone, and there is nothing to tell.
    if (job->isCancelled()) co_return;

    if (failure) {
        auto text = describe(failure);
        if (auto current = store.recording(id)) {
            current->transcriptState = TranscriptState::failed;
            current->lastError = text;
            store.save(*current);
        }
        self->post("Transcription failed", text);
        co_return;
    }

    // The record as it is now: a rename made meanwhile reaches the transcript files,
    // and a recording deleted meanwhile is not written again.
    auto current = store.recording(id);
    if (!current) co_return;
    try {
        // The files are written before the state becomes done, so a record never claims a
        // transcript that failed to be saved.
        store.saveTranscript(*transcript, *current);
    } catch (...) {
        auto text = describe(std::current_exception());
        current->transcriptState = TranscriptState::failed;
        current->lastError = text;
        store.save(*current);
        self->post("Transcription failed", text);
        co_return;
    }
    current->transcriptState = TranscriptState::done;
    current->transcriptEngine = transcript->engine;
    store.save(*current);
    // Ended before the announcement, so an observer that reacts to the new transcript already sees
    // the recording as free to transcribe again.
    mark.reset();
    self->transcriptFilesWritten(id);
    self->post("Transcript ready", current->title);

    if (self->settings_->driveSyncEnabled.get()) co_await self->syncToDrive(id);
}

Task<void> AppController::syncToDriveTask(std::shared_ptr<AppController> self, Uuid id) {
    auto& store = *self->store_;
    auto recording = store.recording(id);
    if (!recording || recording->state != ProcessingState::ready) co_return;
    auto lease = self->beginActivity(id, copyingText);
    auto job = self->beginJob(id);

    std::exception_ptr failure;
    try {
        // The recording is passed as it was when the copy began; the result is noted on a record
        // read afresh, so changes made meanwhile are kept.
        co_await self->drive_->sync(*recording, self->settings_, job->token());
    } catch (...) {
        failure = std::current_exception();
    }
    // Stopped for the Trash: the earlier copy in Drive stays, nothing is recorded.
    if (job->isCancelled()) co_return;

    if (!failure) {
        if (auto current = store.recording(id)) {
            current->driveSyncedAt = self->now_();
            // A failed transcription's message stays visible.
            if (current->transcriptState != TranscriptState::failed) current->lastError = std::nullopt;
            store.save(*current);
        }
        co_return;
    }
    auto text = describe(failure);
    if (auto current = store.recording(id)) {
        // Only the message changes. The recording stays ready and its transcript state is
        // untouched, as a failed copy harms neither.
        current->lastError = text;
        store.save(*current);
    }
    self->post("Google Drive sync failed", text);
}

void AppController::syncAllToDrive() {
    // The flag is set before spawning, so repeated calls during a run are ignored. PassEnds clears
    // it however the task ends, an exception included.
    if (copyingAll_) return;
    copyingAll_ = true;
    spawn(executor_, syncAllTask(shared_from_this()));
}

Task<void> AppController::syncAllTask(std::shared_ptr<AppController> self) {
    struct PassEnds {
        AppController* controller;
        ~PassEnds() { controller->copyingAll_ = false; }
    } passEnds{self.get()};
    // The list as it is now; later changes do not affect this run.
    std::vector<Recording> recordings = self->store_->recordings();
    for (const auto& recording : recordings) {
        if (recording.state != ProcessingState::ready) continue;
        // Copies run one after another. syncToDriveTask handles a failed copy itself, so the
        // remaining recordings still get their turn.
        co_await self->syncToDrive(recording.id);
    }
}

// ---- naming ----

namespace {

// The reason part of a rename's message: the system's words, or ours for a folder
// that is gone.
std::string reasonText(const std::error_code& reason) {
    // Comparing with std::errc matches by meaning, so the platform's own code for a missing file
    // is recognized as well.
    if (reason == std::errc::no_such_file_or_directory) return "the recording's folder is no longer there";
    return reason.message();
}

// The first rendering that kept the old name, as a sentence after the saved part.
std::string renderingProblem(const std::string& saved, const std::vector<RecordingStore::WriteFailure>& failures) {
    // The list must not be empty. With Transcript.md refused for lack of permission, the sentence
    // reads like: The name is saved, but “Transcript.md” couldn't be rewritten: Permission denied.
    const auto& first = failures.front();
    return saved + ", but \u201C" + first.file + "\u201D couldn't be rewritten: " + reasonText(first.reason) + ".";
}

}  // namespace

void AppController::transcriptFilesWritten(const Uuid& id) {
    // Raised each time files are written, so views of a transcript know to read it again even when
    // it is the same recording.
    transcriptRevision.setAlways(transcriptRevision.get() + 1);
    transcriptSaved.emit(id);
}

void AppController::renameSpeaker(const std::string& label, const std::string& name, const Recording& recording) {
    renameSpeakerChecked(label, name, recording);
}

AppController::RenameOutcome AppController::renameSpeakerChecked(const std::string& label, const std::string& name,
                                                                 const Recording& recording) {
    // The stored record when there is one: the caller's copy may be older.
    auto target = store_->recording(recording.id).value_or(recording);
    // A transcript that can't be loaded stops the change here. The folder is then examined to tell
    // a missing recording from an unreadable file.
    auto transcript = RecordingStore::loadTranscript(target);
    if (!transcript) {
        std::error_code ec;
        const bool folderThere = std::filesystem::is_directory(target.folder, ec);
        return {false, folderThere ? "Couldn't save the name: the transcript could not be read."
                                   : "Couldn't save the name: " +
                                         reasonText(std::make_error_code(std::errc::no_such_file_or_directory)) + "."};
    }
    transcript->speakerNames[label] = name;
    const auto failures = store_->writeTranscriptFiles(*transcript, target, true);
    // Looks only at the first failure: if it isn't one of the two readable renderings, the name
    // itself was not stored. This relies on a failure of the stored transcript being listed ahead
    // of theirs.
    if (!failures.empty() && failures.front().file != "Transcript.md" && failures.front().file != "Transcript.txt") {
        // The stored transcript keeps the earlier names.
        Log::line("naming a speaker failed: " + failures.front().file + ": " + failures.front().reason.message());
        return {false, "Couldn't save the name: " + reasonText(failures.front().reason) + "."};
    }
    RenameOutcome outcome{true, {}};
    if (!failures.empty()) {
        Log::line("naming a speaker: " + failures.front().file +
                  " not rewritten: " + failures.front().reason.message());
        outcome.problem = renderingProblem("The name is saved", failures);
    }
    // Done even when a rendering failed, because the stored names have changed by then.
    transcriptFilesWritten(target.id);
    // Only a recording that was copied before is copied again.
    if (settings_->driveSyncEnabled.get() && target.driveSyncedAt)
        spawn(executor_, syncToDriveTask(shared_from_this(), recording.id));
    return outcome;
}

void AppController::rename(const Recording& recording, const std::string& title) { renameChecked(recording, title); }

AppController::RenameOutcome AppController::renameChecked(const Recording& recording, const std::string& title) {
    auto trimmed = Text::trimSpacesAndTabs(title);
    // A title of nothing but spaces and tabs changes nothing and gives no message.
    if (trimmed.empty()) return {};
    auto current = store_->recording(recording.id);
    if (!current) return {false, "Couldn't save the title: the recording is no longer in the library."};
    current->title = trimmed;
    try {
        // A system error becomes an outcome the caller can show; other exceptions pass through.
        // Nothing has been written to the transcript files at this point.
        store_->saveChecked(*current);
    } catch (const std::system_error& e) {
        Log::line(std::string("renaming a recording failed: ") + e.what());
        return {false, "Couldn't save the title: " + reasonText(e.code()) + "."};
    }
    // The transcript renderings carry the title; the Drive copy keeps the old one
    // until the next copy.
    auto transcript = RecordingStore::loadTranscript(*current);
    if (!transcript) return {true, {}};
    const auto failures = store_->writeTranscriptFiles(*transcript, *current);
    if (failures.empty()) return {true, {}};
    Log::line("renaming a recording: " + failures.front().file +
              " not rewritten: " + failures.front().reason.message());
    // Still a success with a remark: the title was stored above, and only a rendering kept the old
    // one.
    return {true, renderingProblem("The title is saved", failures)};
}

// ---- Zoom meetings ----

void AppController::zoomMeetingStarted() {
    // A meeting that begins while something is being recorded, started or stopped neither
    // interrupts it nor shows an offer.
    if (quitting_ || phase.get() != Phase::idle) return;
    switch (settings_->zoomStartMode.get()) {
        case ZoomStartMode::manual: return;
        case ZoomStartMode::ask: {
            std::weak_ptr<AppController> weak = weak_from_this();
            prompt_->show([weak] {
                auto self = weak.lock();
                // Checked again because the answer may come much later, after quitting has begun.
                // startRecording() checks the phase for itself.
                if (self && !self->quitting_) self->startRecording(RecordingSource::zoom);
            });
            return;
        }
        case ZoomStartMode::automatic:
            startRecording(RecordingSource::zoom);
            post("Recording your Zoom meeting",
                 "Murmelode started recording automatically. Stop any time from the menu bar.");
            return;
    }
}

void AppController::zoomMeetingEnded() {
    // An unanswered offer has no purpose once the meeting is over, whatever the settings say.
    prompt_->dismiss();
    const auto& recording = active.get();
    // Stops only a recording made from Zoom; one from another source goes on when a meeting
    // happens to end.
    if (phase.get() == Phase::recording && recording && recording->source == RecordingSource::zoom &&
        settings_->autoStopWhenZoomEnds.get()) {
        stopRecording();
        post("Zoom meeting ended", "Recording stopped and saved.");
    }
}

void AppController::beginQuitting() {
    // From here on meetings start no recordings, neither automatically nor through an offer
    // already shown. A running recording is not stopped by this.
    quitting_ = true;
    prompt_->dismiss();
}

void AppController::post(const std::string& title, const std::string& body) { notifier_->post(title, body); }

}  // namespace murmelode
