/*
 * Carries a recording through key lookup, engine choice and job planning, then exports, measures
 * and transcribes one job after another. The segments of all jobs are pooled, sorted by start and
 * merged, so the tracks of a recording must share one timeline. Lookup, export, measuring and the
 * engine block and therefore go through offMain; the rest runs between the awaits. A locked
 * temporary folder holds the speech audio during the run, and the clean-up of leftover folders
 * tests the same lock to tell a folder in use from an abandoned one.
 */
#include "Transcription/TranscriptionService.h"

#include "Async/OffMain.h"
#include "Core/Text.h"
#include "Core/Uuid.h"
#include "Transcription/CloudEngines.h"
#include "Transcription/OnDeviceEngine.h"
#include "Transcription/TranscriptionError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>

namespace murmelode {

namespace {

// Tidy's limits.
constexpr double mergeGap = 1.5;
// Seconds from the start of the merged segment to the end of the newest one. The comparison is
// strict, so a merge that would span exactly 45 is refused.
constexpr double mergeSpan = 45.0;
// In graphemes, not counting the space about to be added: 300 + 299 may merge, 300 + 300 may not.
constexpr std::size_t mergeLength = 599;

constexpr std::string_view folderPrefix = "Murmelode-";

// A lock on the folder itself: held while a transcription uses it, so start-up
// can tell a live folder from one a quit or a crash left behind.
int lockFolder(const std::filesystem::path& folder, bool wait) {
    // O_DIRECTORY and O_NOFOLLOW make the open fail on a plain file or a symbolic link. O_CLOEXEC
    // keeps the descriptor, and the lock that lives with it, out of programs started by exec.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // The lock belongs to the open descriptor and the kernel drops it when the process dies, so a
    // crash cannot leave a folder locked. Without `wait`, a lock held elsewhere gives -1 at once.
    if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Creates the folder with owner-only access and locks it; it must not exist yet.
int createPrivateFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder.parent_path());
    // The last level is made with mkdir because it fails when the name is taken, so an existing
    // folder is never adopted, and because the owner-only mode applies from the moment of
    // creation.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw std::filesystem::filesystem_error("Could not create the temporary folder", folder,
                                                std::error_code(errno, std::system_category()));
    }
    return lockFolder(folder, true);
}

// Removes the folder with everything in it when the call ends, however it ends.
struct FolderRemoval {
    FolderRemoval(std::filesystem::path f, int lock) : folder(std::move(f)), lockFd(lock) {}
    // A copy would delete the folder and close the descriptor a second time.
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    ~FolderRemoval() {
        // Failures to delete are swallowed, since this destructor may run while another exception
        // is unwinding.
        std::error_code ignored;
        // Deleted while the lock is still held, so a clean-up running in another process skips the
        // folder meanwhile.
        std::filesystem::remove_all(folder, ignored);
        if (lockFd >= 0) ::close(lockFd);
    }
    std::filesystem::path folder;
    int lockFd;
};

// Sorted by start; equal starts keep their order.
std::vector<TranscriptSegment> sortedByStart(std::vector<TranscriptSegment> segments) {
    // Indices are sorted instead of segments: the index breaks ties, which makes std::sort keep
    // equal starts in order. Starts 2, NaN, 0, 2 give the index order 2, 0, 3, 1.
    std::vector<std::size_t> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A start that is not a number sorts last, so the order stays strict.
    auto key = [&](std::size_t i) {
        double start = segments[i].start;
        return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (key(a) != key(b)) return key(a) < key(b);
        return a < b;
    });
    std::vector<TranscriptSegment> out;
    out.reserve(segments.size());
    for (auto i : order) out.push_back(std::move(segments[i]));
    return out;
}

std::optional<std::string> languageCode(const AppSettings& settings) {
    auto c = code(settings.language());
    if (!c) return std::nullopt;
    return std::string(*c);
}

}  // namespace

TranscriptionService::TranscriptionService(std::shared_ptr<AppSettings> settings, Collaborators collaborators)
    : settings_(std::move(settings)), collaborators_(std::move(collaborators)) {
    // Checked here because run uses both without testing them; a null executor or engineFor is
    // allowed and replaced there.
    if (!settings_ || !collaborators_.media)
        throw std::invalid_argument("TranscriptionService needs settings and media");
}

Task<Transcript> TranscriptionService::transcribe(Recording recording, std::function<void(const std::string&)> progress,
                                                  CancellationToken cancellation) const {
    // The copy gets the call's own token, so run has a single token to watch, and linked forwards
    // the collaborators' token into it.
    auto collaborators = collaborators_;
    collaborators.cancellation = cancellation;
    // Both coroutines are static and take their arguments by value, so the task does not need this
    // service to stay alive.
    return linked(run(settings_, std::move(collaborators), std::move(recording), std::move(progress)),
                  collaborators_.cancellation, cancellation);
}

// Cancelling travels one way: `outer` reaches `call`, but cancelling one call leaves `outer` and
// the other transcriptions alone.
Task<Transcript> TranscriptionService::linked(Task<Transcript> inner, CancellationToken outer, CancellationToken call) {
    // Held for the run only: the outer token is shared by every transcription.
    auto link = outer.onCancel([call] { call.cancel(); });
    auto transcript = co_await std::move(inner);
    co_return transcript;
}

std::string TranscriptionService::myNameOrMe(const std::string& myName) {
    if (Text::trimSpacesAndTabs(myName).empty()) return "Me";
    return myName;
}

std::vector<TranscriptionService::Job> TranscriptionService::plan(const Recording& recording, bool labelMyVoice,
                                                                  bool diarize, const std::string& myName) {
    if (labelMyVoice && recording.hasMicrophoneTrack && recording.hasMeetingTrack) {
        const auto source = recording.folder / "Source";
        Job microphone{{source / "microphone.m4a"}, myName, false, "your microphone"};
        // The meeting job has either engine labels or a fixed name, never both: with `diarize`
        // off, all its segments become "Participants".
        Job meeting{{source / "meeting-audio.m4a"},
                    diarize ? std::nullopt : std::optional<std::string>("Participants"),
                    diarize,
                    "meeting audio"};
        return {microphone, meeting};
    }
    // The label may stay empty, as a single job gets no suffix in its progress texts.
    return {Job{recording.audioSourceURLs(), std::nullopt, diarize, ""}};
}

std::vector<TranscriptSegment> TranscriptionService::normalizeSpeakers(std::vector<TranscriptSegment> segments) {
    std::map<std::string, std::string> labels;
    for (auto& segment : segments) {
        if (!segment.speaker) continue;
        auto it = labels.find(*segment.speaker);
        if (it == labels.end()) {
            // The number is computed before emplace inserts, so the first label sees size 0 and
            // becomes "Speaker 1". Labels B, A, B turn into Speaker 1, Speaker 2, Speaker 1.
            it = labels.emplace(*segment.speaker, "Speaker " + std::to_string(labels.size() + 1)).first;
        }
        segment.speaker = it->second;
    }
    return segments;
}

// Expects segments sorted by start, because each one is compared only with the last one kept.
// Empty segments are skipped first and so do not keep their neighbours from merging.
std::vector<TranscriptSegment> TranscriptionService::tidy(const std::vector<TranscriptSegment>& segments) {
    std::vector<TranscriptSegment> out;
    std::size_t lastLength = 0;  // graphemes of out.back().text
    for (const auto& segment : segments) {
        auto text = Text::trimWhitespaceAndNewlines(segment.text);
        if (text.empty()) continue;
        const auto length = Text::graphemeCount(text);
        if (!out.empty()) {
            auto& last = out.back();
            // Two segments without a speaker count as the same speaker, and an overlap gives a
            // negative gap, which passes. After 0 to 10, a segment from 11 to 14 has gap 1 and
            // span 14 and merges; one starting at 11.5 has gap 1.5 and does not. A start that is
            // not a number fails the test and stays separate.
            if (last.speaker == segment.speaker && segment.start - last.end < mergeGap &&
                segment.end - last.start < mergeSpan && lastLength + length <= mergeLength) {
                last.text += " ";
                last.text += text;
                // A segment may end inside the one before it: 0 to 10 followed by 4 to 6 must
                // still end at 10.
                last.end = std::max(last.end, segment.end);
                // Counted again: the joining space is part of the text now, and it
                // forms one grapheme with a leading combining mark.
                lastLength = Text::graphemeCount(last.text);
                continue;
            }
        }
        auto copy = segment;
        copy.text = std::move(text);
        out.push_back(std::move(copy));
        lastLength = length;
    }
    return out;
}

std::shared_ptr<const SpeechEngine> TranscriptionService::defaultEngine(TranscriptionProvider provider,
                                                                        const Endpoints& endpoints,
                                                                        std::shared_ptr<TranscriptionMedia> media) {
    if (provider == TranscriptionProvider::apple) return std::make_shared<OnDeviceEngine>();
    return makeCloudEngine(provider, endpoints, std::move(media));
}

std::size_t TranscriptionService::removeLeftoverFolders(const std::filesystem::path& directory) {
    std::size_t removed = 0;
    std::error_code ec;
    auto base = directory.empty() ? std::filesystem::temp_directory_path(ec) : directory;
    if (ec) return 0;
    std::filesystem::directory_iterator it(base, ec);
    if (ec) return 0;
    const auto owner = ::geteuid();
    // The error_code form of increment ends the sweep on a read error instead of throwing, and the
    // folders removed so far still count.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto path = it->path();
        const auto name = path.filename().string();
        // The bare prefix is refused here, and the rest of the name must then parse as a UUID, so
        // a folder such as "Murmelode-notes" is left alone.
        if (name.size() <= folderPrefix.size() || name.compare(0, folderPrefix.size(), folderPrefix) != 0) continue;
        if (!Uuid::parse(name.substr(folderPrefix.size()))) continue;
        struct stat st {};
        // Only our own real folders, never a link planted in a shared directory.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) continue;
        int fd = lockFolder(path, false);
        if (fd < 0) continue;  // a running transcription holds it
        std::error_code removeError;
        std::filesystem::remove_all(path, removeError);
        ::close(fd);
        // A folder that could only be partly deleted is not counted.
        if (!removeError) ++removed;
    }
    return removed;
}

Task<Transcript> TranscriptionService::run(std::shared_ptr<AppSettings> settings, Collaborators collaborators,
                                           Recording recording, std::function<void(const std::string&)> progress) {
    auto executor = collaborators.executor ? collaborators.executor : mainExecutor();
    // Capturing by reference works because `progress` lives in the coroutine frame across every
    // await. The callback handed to the engine further down takes a copy instead.
    auto report = [&progress](const std::string& text) {
        if (progress) progress(text);
    };

    // Read once before the first await, so a change to these settings during the run affects
    // neither the engine choice nor the plan.
    const auto provider = settings->provider();
    const bool detectSpeakers = settings->detectSpeakers();
    const bool labelMyVoice = settings->labelMyVoice();
    const std::string storedName = settings->myName();

    // The on-device engine needs no key. A keyring may wait for the user to unlock it,
    // so the lookup runs off the main thread.
    std::string apiKey;
    if (provider != TranscriptionProvider::apple) {
        auto keychain = settings->keychain();
        auto account = AppSettings::apiKeyAccount(provider);
        auto lookup =
            co_await offMain(executor, [keychain, account] { return keychain.lookup(account, keychain.ownService()); });
        // A keyring that could not be read is not a key never entered.
        if (!lookup.outcome.ok()) throw TranscriptionError::keyringUnreadable(provider, lookup.outcome);
        // A missing entry and an empty one are treated alike.
        apiKey = lookup.value.value_or(std::string());
        if (apiKey.empty()) throw TranscriptionError::missingAPIKey(provider);
    }

    std::shared_ptr<const SpeechEngine> engine;
    if (collaborators.engineFor) {
        engine = collaborators.engineFor(provider);
    } else {
        // This pointer refers to the defaults inside the settings but shares ownership of the
        // settings object, so the lookup stored in `endpoints` cannot outlive what it reads.
        auto defaults = std::shared_ptr<DefaultsStore>(settings, &settings->defaults());
        Endpoints endpoints([defaults](std::string_view key) { return defaults->string(key); });
        engine = defaultEngine(provider, endpoints, collaborators.media);
    }
    if (!engine) throw std::logic_error("No speech engine for " + std::string(rawValue(provider)));

    const bool diarize = provider != TranscriptionProvider::apple && detectSpeakers;
    const auto jobs = plan(recording, labelMyVoice, diarize, myNameOrMe(storedName));

    auto base = collaborators.temporaryDirectory.empty() ? std::filesystem::temp_directory_path()
                                                         : collaborators.temporaryDirectory;
    const auto folder = base / (std::string(folderPrefix) + Uuid::generate().string());
    // If creating the folder throws, no FolderRemoval exists yet, so a folder that was already
    // there is not deleted. From here on every exit removes it.
    FolderRemoval removal{folder, createPrivateFolder(folder)};

    std::vector<TranscriptSegment> collected;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // An export cannot be stopped half-way: a cancel is noticed before the next step.
        collaborators.cancellation.throwIfCancelled();
        const auto& job = jobs[i];
        std::string suffix;
        if (jobs.size() > 1) {
            // The first of two jobs gives " (1/2: your microphone)", which is also appended to the
            // engine's own progress texts.
            suffix = " (" + std::to_string(i + 1) + "/" + std::to_string(jobs.size()) + ": " + job.label + ")";
        }
        report("Preparing audio" + suffix + "…");

        const auto audio = folder / ("speech-" + std::to_string(i) + ".m4a");
        auto media = collaborators.media;
        auto sources = job.sources;
        // The on-device engine's audio never leaves the machine, so it is spared
        // the AAC coding noise that upload sizes call for.
        const bool lossless = provider == TranscriptionProvider::apple;
        co_await offMain(executor, [media, sources, audio, lossless] {
            if (lossless) {
                media->exportLosslessSpeechAudio(sources, audio);
            } else {
                media->exportSpeechAudio(sources, audio);
            }
        });
        // Measured on the exported file, the one the engine receives, and not on the sources. An
        // unreadable file yields 0, which is passed on as it is.
        double duration = co_await offMain(executor, [media, audio] { return media->duration(audio); });

        EngineRequest request;
        request.audio = audio;
        request.duration = duration;
        request.language = languageCode(*settings);
        request.diarize = job.diarize;
        request.model = settings->model(provider);
        request.apiKey = apiKey;
        request.farField = recording.source == RecordingSource::inPerson;

        auto engineProgress = [progress, suffix](const std::string& text) {
            if (progress) progress(text + suffix);
        };
        auto segments =
            co_await transcribeOffMain(executor, engine, request, engineProgress, collaborators.cancellation);

        // The fixed name is tested first and so wins over any labels. Where speakers were not
        // asked for, stray labels are cleared, which also lets tidy merge neighbours that the
        // engine had labelled differently.
        if (job.fixedSpeaker) {
            for (auto& s : segments) s.speaker = job.fixedSpeaker;
        } else if (job.diarize) {
            segments = normalizeSpeakers(std::move(segments));
        } else {
            for (auto& s : segments) s.speaker.reset();
        }
        collected.insert(collected.end(), std::make_move_iterator(segments.begin()),
                         std::make_move_iterator(segments.end()));
    }

    // Sorting must come before tidy. It interleaves the two tracks, so a meeting segment at 3
    // keeps microphone segments at 0 and 8 from being joined across it.
    auto tidied = tidy(sortedByStart(std::move(collected)));
    if (tidied.empty()) throw TranscriptionError::noSpeech();

    Transcript transcript;
    transcript.engine = std::string(displayName(provider));
    if (provider != TranscriptionProvider::apple) transcript.model = settings->model(provider);
    transcript.language = languageCode(*settings);
    transcript.createdAt = std::chrono::system_clock::now();
    transcript.segments = std::move(tidied);
    // The locals are destroyed before the coroutine reaches its final suspend point, so the folder
    // is deleted by then.
    co_return transcript;
}

}  // namespace murmelode
