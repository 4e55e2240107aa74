#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Task.h"
#include "Core/Date.h"
#include "Core/Recording.h"
#include "Core/Uuid.h"
#include "Recording/CaptureConfiguration.h"
#include "Recording/CaptureResult.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murmelode {

class AccessibilityTrust;
class AppSettings;
class CaptureSession;
class DriveCopying;
class MediaProcessing;
class Notifier;
class Permissions;
class PointerLocation;
class RecordingStore;
class Transcribing;
class ZoomMonitor;
class ZoomMuteSource;
class ZoomPrompt;

// The hub: the one owner of the recording being captured and the one place where
// recordings are started, paused, muted, stopped, discarded and finalized. The
// windows observe its properties and call its operations. The phase returns to
// idle as soon as a capture is over; saving, transcribing and copying go on in
// the background and show only in `activities`.
//
// Main thread only. Callbacks that other objects keep hold the controller weakly;
// the tasks its operations start hold it strongly.
class AppController : public std::enable_shared_from_this<AppController> {
    struct Token {};

public:
    enum class Phase { idle, starting, recording, stopping };

    struct Collaborators {
        std::shared_ptr<AppSettings> settings;
        std::shared_ptr<RecordingStore> store;  // not loaded yet
        std::shared_ptr<ZoomMonitor> zoom;      // not started, callbacks unset
        std::shared_ptr<Permissions> permissions;
        std::function<std::shared_ptr<CaptureSession>()> makeCaptureSession;
        std::shared_ptr<MediaProcessing> media;
        std::shared_ptr<ZoomMuteSource> zoomMute;
        std::shared_ptr<Notifier> notifier;
        std::shared_ptr<ZoomPrompt> prompt;
        std::shared_ptr<AccessibilityTrust> accessibility;
        std::shared_ptr<PointerLocation> pointer;
        // Makes the transcriber of one transcription with the controller's settings;
        // none: the transcription service over the media processor.
        std::function<std::shared_ptr<Transcribing>(std::shared_ptr<AppSettings>)> makeTranscriber;
        // Where that service keeps its temporary folders, and start-up removes the
        // ones an earlier run left; empty: the system's temporary folder. Unused
        // with makeTranscriber.
        std::filesystem::path temporaryDirectory;
        // Copies recordings into the Drive folder; none: DriveSync on the worker pool.
        std::shared_ptr<DriveCopying> drive;
        // The wall clock: recording times are differences of its dates.
        std::function<Date()> now = [] { return std::chrono::system_clock::now(); };
        std::shared_ptr<Executor> executor;  // none: the main executor
    };

    // Builds the controller and runs its start-up: permissions refreshed, the
    // library loaded, Zoom watched, notifications set up, and the recordings an
    // earlier run left unfinished taken up again (their finalizing runs later).
    static std::shared_ptr<AppController> create(Collaborators collaborators);
    AppController(Token, Collaborators collaborators);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // The program's one controller, created (and started up) on first use from
    // what configureShared was given. Throws std::logic_error when nothing was.
    static std::shared_ptr<AppController> shared();
    static void configureShared(std::function<Collaborators()> makeCollaborators);

    // ---- observed state (written by the controller; errorMessage also by the menu) ----
    Observed<Phase> phase{Phase::idle};
    Observed<std::optional<Recording>> active;
    Observed<bool> isPaused{false};    // each toggle notifies
    Observed<bool> isMicMuted{false};  // each toggle notifies
    Observed<std::optional<std::string>> videoDescription;
    Observed<bool> isMutedInZoom{false};
    Observed<double> elapsed{0};  // recorded seconds, published on whole seconds
    Observed<float> micLevel{0};
    Observed<float> meetingLevel{0};
    // One progress text per recording being saved, transcribed or copied. Change
    // it only through setActivity, removeActivity and assignActivities.
    Observed<std::map<Uuid, std::string>> activities;
    Observed<bool> isProcessing{false};
    Observed<std::int64_t> transcriptRevision{0};
    // After each step of transcriptRevision: the recording whose transcript files
    // were written, so a view of one recording reloads only for its own.
    Signal<Uuid> transcriptSaved;
    Observed<std::optional<std::string>> errorMessage;
    Observed<bool> permissionProblem{false};
    // The recordings this process is transcribing now. A transcript state of
    // running on disk without an entry here was left by an earlier run and blocks
    // nothing.
    Observed<std::set<Uuid>> transcribing;

    // Setting or removing one entry always notifies; assigning a whole map only
    // when it differs. isProcessing follows every call.
    void setActivity(const Uuid& id, std::string text);
    void removeActivity(const Uuid& id);
    void assignActivities(std::map<Uuid, std::string> map);

    // One piece of work's hold on a recording's progress entry. The entry stands
    // while any lease on the recording lives and shows the text set last by any of
    // them; when the lease that set it ends, the latest text of the others comes
    // back, and the last one to end removes the entry. Moving hands the hold on.
    class ActivityLease {
    public:
        ActivityLease() = default;
        ActivityLease(ActivityLease&& other) noexcept;
        ActivityLease& operator=(ActivityLease&& other) noexcept;
        ActivityLease(const ActivityLease&) = delete;
        ActivityLease& operator=(const ActivityLease&) = delete;
        ~ActivityLease();

        // Shows `text` for the recording (always notifies).
        void update(std::string text);
        void release() noexcept;
        bool isHeld() const { return number_ != 0; }

    private:
        friend class AppController;
        ActivityLease(std::weak_ptr<AppController> owner, Uuid id, std::uint64_t number)
            : owner_(std::move(owner)), id_(id), number_(number) {}

        std::weak_ptr<AppController> owner_;
        Uuid id_;
        std::uint64_t number_ = 0;
    };
    // Takes a lease on the recording's entry and shows `text`.
    [[nodiscard]] ActivityLease beginActivity(const Uuid& id, std::string text);

    // ---- collaborators ----
    AppSettings& settings() const { return *settings_; }
    RecordingStore& store() const { return *store_; }
    ZoomMonitor& zoom() const { return *zoom_; }
    Permissions& permissions() const { return *permissions_; }
    // How the user is asked for accessibility access (the Recording pane's "Allow…").
    AccessibilityTrust& accessibilityTrust() const { return *accessibility_; }
    // The executor the controller runs on (the windows' models run there too).
    const std::shared_ptr<Executor>& executor() const { return executor_; }

    // ---- operations ----
    // Accepted only while idle: the phase is starting when this returns and the
    // start itself runs in a task.
    void startRecording(RecordingSource source);
    void togglePause();
    void toggleMicrophoneMute();
    // False without an active recording; true for in-person; else whether the
    // settings include the microphone.
    bool activeRecordingUsesMicrophone() const;
    // Accepted only while recording; the phase is stopping when they return.
    void stopRecording();
    void discardRecording();

    // Transcribes a ready recording that this process is not transcribing yet, then
    // copies it to Drive when that is on; returns when all is done. Reports nothing
    // to the caller.
    Task<void> transcribe(Uuid id);
    // Copies a ready recording into the Drive folder; returns when done.
    Task<void> syncToDrive(Uuid id);
    // Copies every ready recording, newest first, one after another, in a task.
    // Ignored while such a pass runs: a second press would copy everything twice.
    void syncAllToDrive();
    bool isCopyingAllToDrive() const { return copyingAll_; }
    // Names a speaker in the recording's transcript (the name as given) and
    // rewrites the transcript files; copies again when the recording was copied before.
    void renameSpeaker(const std::string& label, const std::string& name, const Recording& recording);
    // Gives the recording a new title, trimmed of spaces and tabs; a blank one is ignored.
    void rename(const Recording& recording, const std::string& title);

    // What a rename the user waits on did. Nothing stored: the list and the
    // transcript keep what they held. Stored with a problem: the new name is in
    // "recording.json" or "transcript.json", but a rendering kept the old one.
    struct RenameOutcome {
        bool stored = false;
        std::string problem;  // a sentence for the user; empty when nothing went wrong
    };
    // The two renames, telling what was written. A blank title is ignored (not
    // stored, no problem).
    RenameOutcome renameChecked(const Recording& recording, const std::string& title);
    RenameOutcome renameSpeakerChecked(const std::string& label, const std::string& name, const Recording& recording);

    // The recording being captured, or the one a pending start has just created.
    bool isBeingCaptured(const Uuid& id) const;
    // Its final media file is being rendered.
    bool isBeingRendered(const Uuid& id) const { return rendering_.contains(id); }
    // Why the library's move to the Trash is refused now; none when it is not.
    enum class TrashRefusal { notInLibrary, beingCaptured, beingRendered };
    std::optional<TrashRefusal> trashRefusal(const Uuid& id) const;
    // The library's move to the Trash. Refused (false) for a recording being captured
    // or rendered, which the store cannot see. Otherwise the record leaves the store
    // at once, the transcriptions and Drive copies of the recording are cancelled
    // (they post nothing and write no record), and its folder goes to the Trash once
    // they have ended.
    bool moveToTrash(const Uuid& id);
    // Transcriptions and Drive copies running on the recording.
    std::size_t jobsRunning(const Uuid& id) const;

    // From now on a Zoom meeting start neither records nor prompts, and a prompt on
    // screen goes away.
    void beginQuitting();
    bool isQuitting() const { return quitting_; }
    // From now on startRecording does nothing: a termination that waits for the
    // current recording must not be held by a new one.
    void refuseNewRecordings() { refusingRecordings_ = true; }
    bool isRefusingNewRecordings() const { return refusingRecordings_; }

    // ---- texts ----
    static constexpr const char* savingText = "Saving recording…";
    static constexpr const char* transcribingText = "Transcribing…";
    static constexpr const char* copyingText = "Copying to Google Drive…";
    static constexpr const char* noAudioText =
        "No audio was captured. Check that Murmelode has microphone and screen & system audio permissions.";
    static constexpr const char* interruptedText =
        "This recording was interrupted (Murmelode was force-quit or the Mac shut down) before its audio could be "
        "saved.";
    static constexpr const char* interruptedPrefix = "Recording was interrupted: ";
    static constexpr const char* transcriptionInterruptedText =
        "Transcription was interrupted: Murmelode quit before it finished. Transcribe the recording again.";
    static constexpr const char* trashFailedPrefix = "The recording couldn't be moved to the Trash: ";
    static constexpr double tickInterval = 0.5;

    // ---- for tests ----
    double pausedTotal() const { return pausedTotal_; }
    bool tickerRunning() const { return ticker_.isValid() && !ticker_.isCancelled(); }
    // The configuration a start of `source` into `folder` would use now.
    CaptureConfiguration configuration(RecordingSource source, const std::filesystem::path& folder);
    // The display to film: the chosen one when connected, else the one under the pointer.
    std::optional<std::uint32_t> videoDisplay();

private:
    void startUp();
    void failLeftoverTranscriptions();
    void recoverInterruptedRecordings();
    void zoomMeetingStarted();
    void zoomMeetingEnded();

    bool followsZoomMute() const;
    void syncZoomMute();
    void startTicker();
    void tick();
    void invalidateTicker();
    void resetRecordingState();
    double recordedTime(Date now) const;
    bool isCurrent(const std::shared_ptr<CaptureSession>& engine) const;
    void levelsReported(const std::shared_ptr<CaptureSession>& engine, float microphone, float meeting);
    void captureFailed(const std::shared_ptr<CaptureSession>& engine, std::exception_ptr error);
    void post(const std::string& title, const std::string& body);
    void transcriptFilesWritten(const Uuid& id);

    Task<void> finalize(Uuid id, bool recovered);

    static Task<void> startTask(std::shared_ptr<AppController> self, RecordingSource source);
    // The engine's result; when its stop fails, what the track files on disk show.
    static Task<CaptureResult> stoppedEngine(std::shared_ptr<CaptureSession> engine, Recording copy);
    static Task<void> stopTask(std::shared_ptr<AppController> self, std::shared_ptr<CaptureSession> engine,
                               Recording copy);
    static Task<void> discardTask(std::shared_ptr<AppController> self, std::shared_ptr<CaptureSession> engine,
                                  Recording copy);
    static Task<void> finalizeTask(std::shared_ptr<AppController> self, Uuid id, bool recovered);
    // Holds the recording's "Saving recording…" lease until transcription takes over.
    static Task<void> finalizeSteps(std::shared_ptr<AppController> self, Recording recording, bool recovered,
                                    ActivityLease saving);
    // `handedOver` is a lease the caller gives up once this one shows its text.
    static Task<void> transcribeTask(std::shared_ptr<AppController> self, Uuid id, ActivityLease handedOver);
    static Task<void> syncToDriveTask(std::shared_ptr<AppController> self, Uuid id);
    static Task<void> syncAllTask(std::shared_ptr<AppController> self);

    void updateLease(const Uuid& id, std::uint64_t number, std::string text);
    void endLease(const Uuid& id, std::uint64_t number);

    // A transcription's or Drive copy's place among the recording's jobs, with the
    // token the Trash cancels; it leaves when this ends.
    class JobHold {
    public:
        JobHold(std::weak_ptr<AppController> owner, Uuid id, std::uint64_t number, CancellationToken token)
            : owner_(std::move(owner)), id_(id), number_(number), token_(std::move(token)) {}
        JobHold(const JobHold&) = delete;
        JobHold& operator=(const JobHold&) = delete;
        ~JobHold();
        const CancellationToken& token() const { return token_; }
        bool isCancelled() const { return token_.isCancelled(); }

    private:
        std::weak_ptr<AppController> owner_;
        Uuid id_;
        std::uint64_t number_;
        CancellationToken token_;
    };
    std::unique_ptr<JobHold> beginJob(const Uuid& id);
    void endJob(const Uuid& id, std::uint64_t number);
    struct JobsEnded;
    static Task<void> trashWhenIdle(std::shared_ptr<AppController> self, Uuid id, Task<void> move);

    std::shared_ptr<AppSettings> settings_;
    std::shared_ptr<RecordingStore> store_;
    std::shared_ptr<ZoomMonitor> zoom_;
    std::shared_ptr<Permissions> permissions_;
    std::function<std::shared_ptr<CaptureSession>()> makeCaptureSession_;
    std::shared_ptr<MediaProcessing> media_;
    std::shared_ptr<ZoomMuteSource> zoomMute_;
    std::shared_ptr<Notifier> notifier_;
    std::shared_ptr<ZoomPrompt> prompt_;
    std::shared_ptr<AccessibilityTrust> accessibility_;
    std::shared_ptr<PointerLocation> pointer_;
    std::function<std::shared_ptr<Transcribing>(std::shared_ptr<AppSettings>)> makeTranscriber_;
    std::shared_ptr<DriveCopying> drive_;
    std::function<Date()> now_;
    std::shared_ptr<Executor> executor_;

    std::shared_ptr<CaptureSession> engine_;
    std::optional<Date> startedAt_;
    double pausedTotal_ = 0;
    std::optional<Date> pauseBegan_;
    TimerHandle ticker_;
    bool askedForAccessibility_ = false;
    bool quitting_ = false;
    bool copyingAll_ = false;
    bool refusingRecordings_ = false;
    bool ownsTranscriptionService_ = false;
    std::filesystem::path temporaryDirectory_;
    // The engine being started, and a failure it reported before the start ended.
    std::weak_ptr<CaptureSession> startingEngine_;
    std::exception_ptr failureWhileStarting_;

    // The live leases of each recording, the one that set its text last at the back.
    struct LeaseText {
        std::uint64_t number;
        std::string text;
    };
    std::map<Uuid, std::vector<LeaseText>> leases_;
    std::uint64_t nextLease_ = 1;

    // The running jobs' tokens by recording, and who waits for a recording's jobs to end.
    std::map<Uuid, std::map<std::uint64_t, CancellationToken>> jobs_;
    std::map<Uuid, std::vector<std::coroutine_handle<>>> jobWaiters_;
    std::uint64_t nextJob_ = 1;
    std::map<Uuid, int> rendering_;
};

}  // namespace murmelode
