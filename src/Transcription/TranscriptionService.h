#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"
#include "Async/Task.h"
#include "Core/AppSettings.h"
#include "Core/Recording.h"
#include "Core/Transcript.h"
#include "Transcription/Endpoints.h"
#include "Transcription/SpeechEngine.h"
#include "Transcription/TranscriptionMedia.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// Turns one saved recording into a transcript with the engine chosen in the
// settings: fetches the key, plans one or two engine runs, prepares their speech
// audio in a private temporary folder, labels and merges the results. Persists
// nothing; a new one is made for each transcription.
class TranscriptionService {
public:
    using EngineFactory = std::function<std::shared_ptr<const SpeechEngine>(TranscriptionProvider)>;

    struct Collaborators {
        // The main executor; null means mainExecutor().
        std::shared_ptr<Executor> executor;
        std::shared_ptr<TranscriptionMedia> media;
        // Null: defaultEngine over the settings' endpoints and `media`.
        EngineFactory engineFor;
        // Where the "Murmelode-<UUID>" folder goes; empty: the system's temporary folder.
        std::filesystem::path temporaryDirectory;
        // Ends an engine run early (quitting).
        CancellationToken cancellation;
    };

    // One engine run over one speech-audio file.
    struct Job {
        std::vector<std::filesystem::path> sources;
        // Every segment gets this speaker, whatever the engine said.
        std::optional<std::string> fixedSpeaker;
        // The engine tells speakers apart; its labels are renumbered.
        bool diarize = false;
        // The job's name in progress texts.
        std::string label;

        bool operator==(const Job&) const = default;
    };

    TranscriptionService(std::shared_ptr<AppSettings> settings, Collaborators collaborators);

    // Runs on the executor between its awaits; `progress` is called there only.
    // Throws missingAPIKey before any file is touched, noSpeech when tidying leaves
    // nothing; errors of the folder, the export and the engine pass through. The
    // temporary folder is gone when the task ends, however it ends. Once
    // `cancellation` (or the collaborators' token) fires, it throws CancelledError
    // at the engine's next check or after the step under way.
    Task<Transcript> transcribe(Recording recording, std::function<void(const std::string&)> progress,
                                CancellationToken cancellation = {}) const;

    // The jobs for a recording: the user's microphone and the meeting audio
    // apart when my-voice labelling is on and both tracks exist, else one job.
    static std::vector<Job> plan(const Recording& recording, bool labelMyVoice, bool diarize,
                                 const std::string& myName);
    // "Me" when the name is only spaces and tabs, else the name as stored.
    static std::string myNameOrMe(const std::string& myName);

    // Renumbers labels "Speaker 1", "Speaker 2", … in order of first appearance.
    static std::vector<TranscriptSegment> normalizeSpeakers(std::vector<TranscriptSegment> segments);
    // Trims texts, drops empty segments and merges close segments of one speaker.
    static std::vector<TranscriptSegment> tidy(const std::vector<TranscriptSegment>& segments);

    // The engine the service uses for a provider: the on-device engine with the
    // installed recogniser, or the cloud engine at the endpoint's address.
    static std::shared_ptr<const SpeechEngine> defaultEngine(TranscriptionProvider provider, const Endpoints& endpoints,
                                                             std::shared_ptr<TranscriptionMedia> media);

    // Removes the temporary folders ("Murmelode-<UUID>") that no running
    // transcription holds: what a quit or a crash left, with the meeting's speech
    // audio in them. Empty: the system's temporary folder. Returns how many went.
    static std::size_t removeLeftoverFolders(const std::filesystem::path& directory);

private:
    // `inner` with `outer` cancelling `call` while it runs.
    static Task<Transcript> linked(Task<Transcript> inner, CancellationToken outer, CancellationToken call);
    static Task<Transcript> run(std::shared_ptr<AppSettings> settings, Collaborators collaborators, Recording recording,
                                std::function<void(const std::string&)> progress);

    std::shared_ptr<AppSettings> settings_;
    Collaborators collaborators_;
};

}  // namespace murmelode
