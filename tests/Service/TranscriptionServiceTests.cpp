/*
 * Checks the transcription service against a scripted engine and media: how it splits a recording
 * into jobs, what it hands over, how it joins and labels the answers, and what it cleans up. The
 * fixture builds settings over in-memory stores and a new temporary folder. Its `transcribe`
 * helper spawns a run on a manual executor and drains it, so a test reads finished results. Keys,
 * settings and answers must be in place before that call. Progress callbacks arrive in the middle
 * of a run, and several tests use them to change settings or to look at the working folder.
 */
#include "Transcription/TranscriptionService.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Service/ServiceFakes.h"
#include "Transcription/TranscriptionError.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace murmelode {
namespace {

using test::FakeEngine;
using test::FakeMedia;
using test::segment;
using ::testing::ElementsAre;

// Used both for the settings and for planting keys. The two must agree, or a stored key would not
// be found.
constexpr const char* service = "com.murmelode.Test";

// Filled by the coroutine and read after the executor is idle. `done` tells a run that ended from
// one that is still waiting, which has neither transcript nor error.
struct Outcome {
    std::optional<Transcript> transcript;
    std::exception_ptr error;
    bool done = false;
};

// Turns the awaited result or exception into plain data. The parameters are values so that the
// coroutine's frame owns them after the caller's expression has ended.
Task<void> drive(TranscriptionService transcription, Recording recording,
                 std::function<void(const std::string&)> progress, std::shared_ptr<Outcome> outcome) {
    try {
        auto transcript = co_await transcription.transcribe(recording, progress);
        outcome->transcript = std::move(transcript);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

struct Progress {
    std::string text;
    bool onMain = false;
};

class TranscriptionServiceTest : public ::testing::Test {
protected:
    // The settings can only be built here, because their folders depend on `base`. Calling this
    // again in the middle of a test gives a new folder and settings bound to the current
    // `secrets`.
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "murmelode-service-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base = tmpl;
        AppSettings::Collaborators c;
        c.defaults = defaults;
        c.secrets = secrets;
        c.folders = UserFolders{base / "home", base / "Documents"};
        c.ownService = service;
        settings = std::make_shared<AppSettings>(c);
    }
    void TearDown() override {
        std::error_code ec;
        // The `error_code` overload does not throw, and a folder that is already gone is no error
        // for it.
        std::filesystem::remove_all(base, ec);
    }

    // Sets only flags and paths and creates no track files. That is enough because `FakeMedia`
    // logs its sources without opening them.
    Recording recording(bool microphone, bool meeting, RecordingSource source = RecordingSource::zoom) {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Weekly";
        r.source = source;
        r.hasMicrophoneTrack = microphone;
        r.hasMeetingTrack = meeting;
        r.state = ProcessingState::ready;
        r.folder = base / "Library" / "2024-05-01 Weekly";
        return r;
    }

    // Writes straight into the store instead of going through the settings, so a test can plant an
    // empty or padded key exactly as given.
    void storeKey(TranscriptionProvider provider, std::string key) {
        secrets->put(service, AppSettings::apiKeyAccount(provider), std::move(key));
    }

    void useEngine(std::vector<std::vector<TranscriptSegment>> answers,
                   std::vector<std::string> texts = {"Transcribing on this Mac…"}) {
        // A new engine has an empty call log, so its answers begin again at the first list for the
        // next run.
        engine = std::make_shared<FakeEngine>(executor, std::move(answers), std::move(texts));
    }

    // Builds the service anew for each call from whatever the fixture holds at that moment.
    // `progress` and the media's log carry on from run to run unless a test clears or replaces
    // them.
    Outcome transcribe(const Recording& r) {
        TranscriptionService::Collaborators c;
        c.executor = executor;
        c.media = media;
        // An empty path leaves the choice to the service, which then uses the system's temporary
        // directory.
        c.temporaryDirectory = useSystemTemporaryDirectory ? std::filesystem::path() : base;
        // The lambda reads `engine` when it is called and notes which provider was asked for, so a
        // run that fails early leaves `providersAsked` empty.
        c.engineFor = engineFor ? engineFor : [this](TranscriptionProvider p) {
            providersAsked.push_back(p);
            return std::static_pointer_cast<const SpeechEngine>(engine);
        };
        TranscriptionService transcription(settings, c);
        auto outcome = std::make_shared<Outcome>();
        auto exec = executor;
        spawn(executor, drive(
                            transcription, r,
                            [this, exec](const std::string& text) {
                                // Stored before the hook runs, so a hook that reads `progress`
                                // finds the current text in it.
                                progress.push_back({text, exec->isCurrentThread()});
                                if (onProgress) onProgress(text);
                            },
                            outcome));
        // `EXPECT` is used because this function returns a value, while the fatal `ASSERT` forms
        // work only in functions returning void.
        EXPECT_TRUE(executor->runUntilIdle(30));
        EXPECT_TRUE(outcome->done);
        return *outcome;
    }

    // Returns a copy of the stored exception if it is an `E`. With another error, or none, there
    // is no `E` to return, so the test is marked as failed and an exception ends it.
    template <typename E>
    E errorOf(const Outcome& outcome) {
        try {
            if (outcome.error) std::rethrow_exception(outcome.error);
        } catch (const E& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error: " << e.what();
            throw;
        }
        ADD_FAILURE() << "no error";
        throw std::logic_error("no error");
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& p : progress) out.push_back(p.text);
        return out;
    }

    // Folders named "Murmelode-…" left in the temporary base.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(base)) {
            auto name = e.path().filename().string();
            if (name.rfind("Murmelode-", 0) == 0) out.push_back(name);
        }
        return out;
    }

    std::filesystem::path base;
    // Has to be declared before `media` and `engine`: members are initialised in order of
    // declaration, and both are given this executor.
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<test::MemoryDefaultsStore> defaults = std::make_shared<test::MemoryDefaultsStore>();
    std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>(executor);
    // Two answers, so a run with two jobs gets text for each of them without calling `useEngine`.
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(
        executor, std::vector<std::vector<TranscriptSegment>>{{segment(0, 1, "hello")}, {segment(0, 1, "hello")}});
    TranscriptionService::EngineFactory engineFor;
    std::vector<TranscriptionProvider> providersAsked;
    std::vector<Progress> progress;
    std::function<void(const std::string&)> onProgress;
    bool useSystemTemporaryDirectory = false;
};

// With voice labelling off both tracks go into a single export and a single engine call. The
// on-device provider gets neither a key nor a request to tell speakers apart.
TEST_F(TranscriptionServiceTest, OnDeviceWithoutAKeyRunsOneJobOverEveryTrack) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(false);
    settings->detectSpeakers.set(true);  // never asked of the on-device engine
    settings->language.set(TranscriptionLanguage::english);
    // `speech-0.m4a` is the name the service gives the first job's export. The engine's `duration`
    // must come from this measurement, not from the end of the last segment.
    media->setDuration("speech-0.m4a", 42.5);
    // Out of order, padded and labelled on purpose. Sorted by start this is " Hello " from 0 to 2
    // and "world" from 3 to 4; trimmed, stripped of labels and joined it becomes "Hello world"
    // from 0 to 4.
    useEngine({{segment(3, 4, "world", "A"), segment(0, 2, " Hello ", "B")}});

    // The in-person source is what makes `farField` true below; a Zoom recording gives false in
    // the stored key test.
    auto r = recording(true, true, RecordingSource::inPerson);
    auto outcome = transcribe(r);
    ASSERT_FALSE(outcome.error);
    const auto& t = *outcome.transcript;

    EXPECT_THAT(providersAsked, ElementsAre(TranscriptionProvider::apple));
    auto exports = media->exports();
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].sources, r.audioSourceURLs());
    EXPECT_EQ(exports[0].destination.filename(), "speech-0.m4a");
    EXPECT_FALSE(exports[0].onMain);

    auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& request = calls[0].request;
    EXPECT_FALSE(calls[0].onMain);
    EXPECT_TRUE(calls[0].audioExists);
    EXPECT_EQ(request.audio, exports[0].destination);
    EXPECT_EQ(request.duration, 42.5);
    EXPECT_EQ(request.language, "en");
    EXPECT_FALSE(request.diarize);
    EXPECT_EQ(request.apiKey, "");
    EXPECT_EQ(request.model, settings->model(TranscriptionProvider::apple));
    EXPECT_TRUE(request.farField);

    EXPECT_THAT(texts(), ElementsAre("Preparing audio…", "Transcribing on this Mac…"));
    for (const auto& p : progress) EXPECT_TRUE(p.onMain) << p.text;

    EXPECT_EQ(t.engine, "Apple On-Device");
    EXPECT_EQ(t.model, std::nullopt);
    EXPECT_EQ(t.language, "en");
    EXPECT_TRUE(t.speakerNames.empty());
    // Sorted, trimmed, merged, labels cleared.
    ASSERT_EQ(t.segments.size(), 1u);
    EXPECT_EQ(t.segments[0].text, "Hello world");
    EXPECT_EQ(t.segments[0].speaker, std::nullopt);
    EXPECT_EQ(t.segments[0].start, 0);
    EXPECT_EQ(t.segments[0].end, 4);
    // The absolute value accepts a small difference in either direction.
    auto age = std::chrono::system_clock::now() - t.createdAt;
    EXPECT_LT(std::chrono::abs(age), std::chrono::seconds(60));
    EXPECT_TRUE(leftovers().empty());
}

// Eight runs: four cloud providers, each with no key and with an empty one. All must end before
// the working folder is made, the media is used or a progress text is sent.
TEST_F(TranscriptionServiceTest, MissingKeyFailsBeforeAnyFileIsTouched) {
    for (auto provider : {TranscriptionProvider::elevenLabs, TranscriptionProvider::assemblyAI,
                          TranscriptionProvider::openAI, TranscriptionProvider::deepgram}) {
        for (bool storedEmpty : {false, true}) {
            // The settings keep the store they were built with, so a new store takes effect only
            // through another `SetUp`.
            secrets = std::make_shared<test::MemorySecretStore>();
            SetUp();
            // An empty stored key has to be treated exactly like one that does not exist.
            if (storedEmpty) storeKey(provider, "");
            settings->provider.set(provider);
            auto outcome = transcribe(recording(true, true));
            auto error = errorOf<TranscriptionError>(outcome);
            EXPECT_EQ(error.kind(), TranscriptionError::Kind::missingAPIKey);
            EXPECT_EQ(error.missingProvider(), provider);
            EXPECT_EQ(std::string(error.what()),
                      "Add your " + std::string(displayName(provider)) + " API key in Settings › Transcription.");
            EXPECT_TRUE(std::filesystem::is_empty(base));
        }
    }
    // These logs span all eight runs, so one early call in any of them would show up here.
    EXPECT_TRUE(media->exports().empty());
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_TRUE(providersAsked.empty());
    EXPECT_TRUE(progress.empty());
}

// A key that exists but cannot be read gets its own error kind and a message with the reason, so
// the user is not told to add a key that is already there.
TEST_F(TranscriptionServiceTest, AKeyringThatCannotBeReadIsNotAMissingKey) {
    struct Case {
        SecretOutcome answer;
        std::string why;
    };
    // `why` is the text expected between "from the keyring: " and the final full stop. For the
    // failed outcome it is the keyring's own message, passed on unchanged.
    const std::vector<Case> cases{
        {SecretOutcome::unavailable(), "no keyring is running on this desktop"},
        {SecretOutcome::locked(), "the keyring is locked. Unlock it and try again"},
        {SecretOutcome::failed("No such interface “org.freedesktop.Secret.Item”"),
         "No such interface “org.freedesktop.Secret.Item”"},
    };
    // Really stored, so its absence cannot explain the errors. The last run below finds it once
    // the scripted answer is reset.
    storeKey(TranscriptionProvider::openAI, "sk-stored");
    settings->provider.set(TranscriptionProvider::openAI);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        secrets->answerWith(c.answer);
        auto error = errorOf<TranscriptionError>(transcribe(recording(true, true)));
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::keyringUnreadable);
        EXPECT_EQ(error.missingProvider(), TranscriptionProvider::openAI);
        EXPECT_EQ(std::string(error.what()),
                  "Murmelode couldn't read your OpenAI API key from the keyring: " + c.why + ".");
        EXPECT_TRUE(std::filesystem::is_empty(base));
    }
    EXPECT_TRUE(engine->calls().empty());
    secrets->answerWith(SecretOutcome::done());
    transcribe(recording(true, true));
    EXPECT_FALSE(engine->calls().empty()) << "with the keyring readable again the key reaches the engine";
}

// The blank in front and the newline at the end must both arrive, so the service passes the key on
// as stored.
TEST_F(TranscriptionServiceTest, TheStoredKeyGoesToTheEngineUntrimmed) {
    settings->provider.set(TranscriptionProvider::deepgram);
    storeKey(TranscriptionProvider::deepgram, " dg-key\n");
    settings->setModel("nova-3", TranscriptionProvider::deepgram);
    ASSERT_FALSE(transcribe(recording(false, true)).error);
    ASSERT_EQ(engine->calls().size(), 1u);
    EXPECT_EQ(engine->calls()[0].request.apiKey, " dg-key\n");
    EXPECT_EQ(engine->calls()[0].request.model, "nova-3");
    EXPECT_FALSE(engine->calls()[0].request.farField);
}

// In a two-job run the engine's own labels "x" and "y" are replaced: the microphone job gets the
// user's name and the meeting job "Participants", even where a segment had no label.
TEST_F(TranscriptionServiceTest, TwoOnDeviceJobsLabelMicrophoneAndParticipants) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);
    settings->myName.set("Dana");
    // The two meeting segments lie 8 seconds apart and stay separate although they share a label,
    // unlike the pair 1 second apart in the one-job test, which is joined.
    useEngine({{segment(0, 2, "mine", "x")}, {segment(10, 12, "theirs", "y"), segment(20, 22, "again")}});

    auto r = recording(true, true);
    auto outcome = transcribe(r);
    ASSERT_FALSE(outcome.error);

    auto exports = media->exports();
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_THAT(exports[0].sources, ElementsAre(r.folder / "Source" / "microphone.m4a"));
    EXPECT_THAT(exports[1].sources, ElementsAre(r.folder / "Source" / "meeting-audio.m4a"));
    EXPECT_EQ(exports[0].destination.filename(), "speech-0.m4a");
    EXPECT_EQ(exports[1].destination.filename(), "speech-1.m4a");
    // One working folder serves all jobs of a run; the number in the file name keeps their exports
    // apart.
    EXPECT_EQ(exports[0].destination.parent_path(), exports[1].destination.parent_path());

    EXPECT_THAT(
        texts(),
        ElementsAre("Preparing audio (1/2: your microphone)…", "Transcribing on this Mac… (1/2: your microphone)",
                    "Preparing audio (2/2: meeting audio)…", "Transcribing on this Mac… (2/2: meeting audio)"));
    const auto& s = outcome.transcript->segments;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].speaker, "Dana");
    EXPECT_EQ(s[1].speaker, "Participants");
    EXPECT_EQ(s[2].speaker, "Participants");
    for (const auto& call : engine->calls()) EXPECT_FALSE(call.request.diarize);
}

// Speech audio for the on-device engine stays here and is written losslessly;
// the cloud engines upload theirs and get the small AAC file.
TEST_F(TranscriptionServiceTest, OnlyTheOnDeviceEngineGetsLosslessSpeechAudio) {
    const struct {
        TranscriptionProvider provider;
        bool lossless;
    } cases[] = {
        {TranscriptionProvider::apple, true},       {TranscriptionProvider::elevenLabs, false},
        {TranscriptionProvider::assemblyAI, false}, {TranscriptionProvider::openAI, false},
        {TranscriptionProvider::deepgram, false},
    };
    // Gives two jobs for each provider, so the choice of format is checked for the microphone
    // export as well as the meeting's.
    settings->labelMyVoice.set(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.provider)));
        // New for each case, so the count of two exports refers to this run alone.
        media = std::make_shared<FakeMedia>(executor);
        useEngine({{segment(0, 1, "mine")}, {segment(2, 3, "theirs")}});
        settings->provider.set(c.provider);
        if (c.provider != TranscriptionProvider::apple) storeKey(c.provider, "key");
        ASSERT_FALSE(transcribe(recording(true, true)).error);
        auto exports = media->exports();
        ASSERT_EQ(exports.size(), 2u);
        for (const auto& e : exports) {
            EXPECT_EQ(e.lossless, c.lossless) << e.destination;
            EXPECT_EQ(e.destination.extension(), ".m4a");
        }
    }
}

// Speakers are numbered by first appearance within the meeting job. "C" comes first and becomes
// "Speaker 1", "A" becomes "Speaker 2", and the later "C" gets 1 again. The "C" of the microphone
// job does not count, since that job is labelled "Me". A segment without a label keeps none.
TEST_F(TranscriptionServiceTest, TwoCloudJobsNumberSpeakersWithinTheMeetingJob) {
    settings->provider.set(TranscriptionProvider::assemblyAI);
    storeKey(TranscriptionProvider::assemblyAI, "aai");
    settings->labelMyVoice.set(true);
    settings->detectSpeakers.set(true);
    useEngine({{segment(0, 1, "me", "C")},
               {segment(2, 3, "one", "C"), segment(10, 11, "unlabelled"), segment(20, 21, "two", "A"),
                segment(30, 31, "one again", "C")}},
              {"Uploading to AssemblyAI…", "AssemblyAI is transcribing…"});

    auto outcome = transcribe(recording(true, true));
    ASSERT_FALSE(outcome.error);
    std::vector<std::optional<std::string>> speakers;
    for (const auto& seg : outcome.transcript->segments) speakers.push_back(seg.speaker);
    EXPECT_THAT(speakers, ElementsAre("Me", "Speaker 1", std::nullopt, "Speaker 2", "Speaker 1"));
    auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The microphone job is not asked for speakers although detection is on: its single label is
    // already known.
    EXPECT_FALSE(calls[0].request.diarize);
    EXPECT_TRUE(calls[1].request.diarize);
    EXPECT_THAT(
        texts(),
        ElementsAre("Preparing audio (1/2: your microphone)…", "Uploading to AssemblyAI… (1/2: your microphone)",
                    "AssemblyAI is transcribing… (1/2: your microphone)", "Preparing audio (2/2: meeting audio)…",
                    "Uploading to AssemblyAI… (2/2: meeting audio)",
                    "AssemblyAI is transcribing… (2/2: meeting audio)"));
    EXPECT_EQ(outcome.transcript->engine, "AssemblyAI");
    EXPECT_EQ(outcome.transcript->model, settings->model(TranscriptionProvider::assemblyAI));
}

// Splitting takes both tracks. With one track, whichever it is, voice labelling changes nothing:
// one job, no suffix and no speaker label.
TEST_F(TranscriptionServiceTest, MyVoiceWithOneTrackIsOneJobWithoutSuffix) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);
    for (auto [microphone, meeting] : {std::pair{false, true}, std::pair{true, false}}) {
        progress.clear();
        useEngine({{segment(0, 1, "only", "x")}});
        auto r = recording(microphone, meeting);
        // The media's log runs on through both passes, so the new export is found relative to the
        // count before the run.
        auto before = media->exports().size();
        auto outcome = transcribe(r);
        ASSERT_FALSE(outcome.error);
        auto exports = media->exports();
        ASSERT_EQ(exports.size(), before + 1);
        EXPECT_EQ(exports.back().sources, r.audioSourceURLs());
        EXPECT_THAT(texts(), ElementsAre("Preparing audio…", "Transcribing on this Mac…"));
        EXPECT_EQ(outcome.transcript->segments[0].speaker, std::nullopt);
    }
}

TEST_F(TranscriptionServiceTest, OneCloudJobKeepsOrClearsLabelsBySpeakerDetection) {
    settings->provider.set(TranscriptionProvider::elevenLabs);
    storeKey(TranscriptionProvider::elevenLabs, "el");
    settings->labelMyVoice.set(false);
    for (bool detect : {false, true}) {
        settings->detectSpeakers.set(detect);
        // The engine sends labels in both passes. With detection off they must be cleared; with it
        // on "speaker_7" becomes "Speaker 1" because it appears first, whatever its own number.
        useEngine({{segment(0, 1, "a", "speaker_7"), segment(5, 6, "b", "speaker_2")}});
        auto outcome = transcribe(recording(true, true));
        ASSERT_FALSE(outcome.error);
        const auto& s = outcome.transcript->segments;
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(engine->calls()[0].request.diarize, detect);
        EXPECT_EQ(s[0].speaker, detect ? std::optional<std::string>("Speaker 1") : std::nullopt);
        EXPECT_EQ(s[1].speaker, detect ? std::optional<std::string>("Speaker 2") : std::nullopt);
    }
}

TEST_F(TranscriptionServiceTest, TheUsersNameIsUsedAsStoredUnlessBlank) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);
    // Spaces, tabs, the ideographic space U+3000 and the empty string count as blank and give
    // "Me". A lone newline does not, and a real name keeps the spaces around it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Dana Levi ", "  Dana Levi "}, {" \t ", "Me"}, {"", "Me"}, {"\u3000", "Me"}, {"\n", "\n"}};
    for (const auto& [stored, expected] : cases) {
        settings->myName.set(stored);
        useEngine({{segment(0, 1, "mine")}, {segment(5, 6, "theirs")}});
        auto outcome = transcribe(recording(true, true));
        ASSERT_FALSE(outcome.error);
        EXPECT_EQ(outcome.transcript->segments[0].speaker, expected) << "name \"" << stored << "\"";
    }
}

TEST_F(TranscriptionServiceTest, EqualStartsKeepTheMicrophoneSegmentFirst) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);
    // The starts are 5 and 1 for the microphone, 5 and 0 for the meeting. Sorted this gives 0, 1,
    // 5, 5, and the tie goes to the microphone's segment because its job came first; an unstable
    // sort could swap the two.
    useEngine(
        {{segment(5, 6, "mine"), segment(1, 2, "early mine")}, {segment(5, 7, "theirs"), segment(0, 1, "first")}});
    auto outcome = transcribe(recording(true, true));
    ASSERT_FALSE(outcome.error);
    std::vector<std::string> order;
    for (const auto& s : outcome.transcript->segments) order.push_back(s.text);
    EXPECT_THAT(order, ElementsAre("first", "early mine", "mine", "theirs"));
}

// Language and model are read when each job begins, the user's name once at the start. The
// transcript reports the values of the last job.
TEST_F(TranscriptionServiceTest, LanguageAndModelAreReadAgainForEachJob) {
    settings->provider.set(TranscriptionProvider::openAI);
    storeKey(TranscriptionProvider::openAI, "sk");
    settings->labelMyVoice.set(true);
    settings->language.set(TranscriptionLanguage::english);
    settings->setModel("whisper-1", TranscriptionProvider::openAI);
    onProgress = [this](const std::string& text) {
        // Waits for the engine's text of the first job. By then that job's request has been made
        // with "en", so the change can only reach the second one. The "Preparing audio (1/2…" text
        // is kept out by the prefix test.
        if (text.find("1/2") != std::string::npos && text.rfind("Transcribing", 0) == 0) {
            settings->language.set(TranscriptionLanguage::hebrew);
            settings->setModel("gpt-4o-transcribe", TranscriptionProvider::openAI);
            settings->myName.set("Too late");
        }
    };
    // The text has to begin with "Transcribing", or the hook above would not act.
    useEngine({{segment(0, 1, "a")}, {segment(5, 6, "b")}}, {"Transcribing with OpenAI…"});
    auto outcome = transcribe(recording(true, true));
    ASSERT_FALSE(outcome.error);
    auto calls = engine->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].request.language, "en");
    EXPECT_EQ(calls[0].request.model, "whisper-1");
    EXPECT_EQ(calls[1].request.language, "he");
    EXPECT_EQ(calls[1].request.model, "gpt-4o-transcribe");
    EXPECT_EQ(outcome.transcript->language, "he");
    EXPECT_EQ(outcome.transcript->model, "gpt-4o-transcribe");
    EXPECT_EQ(outcome.transcript->segments[0].speaker, "Me");  // the name was read at the start
}

TEST_F(TranscriptionServiceTest, TheTemporaryFolderIsPrivateAndGoneAfterSuccess) {
    settings->provider.set(TranscriptionProvider::apple);
    // The first pass passes `base` as the temporary directory, the second an empty path.
    for (bool system : {false, true}) {
        useSystemTemporaryDirectory = system;
        useEngine({{segment(0, 1, "hello")}});
        ASSERT_FALSE(transcribe(recording(true, false)).error);
        auto call = engine->calls().at(0);
        const auto name = call.folder.filename().string();
        ASSERT_EQ(name.rfind("Murmelode-", 0), 0u) << name;
        // "Murmelode-" has 10 characters, so the rest of the name must be a UUID. Comparing it
        // with the parsed value written out again also checks its letter case.
        auto id = Uuid::parse(name.substr(10));
        ASSERT_TRUE(id);
        EXPECT_EQ(name.substr(10), id->string());  // upper-case
        EXPECT_EQ(call.folder.parent_path(), system ? std::filesystem::temp_directory_path() : base);
        EXPECT_FALSE(std::filesystem::exists(call.folder));
    }
}

TEST_F(TranscriptionServiceTest, TheFolderIsOwnerOnlyWhileTheEngineRuns) {
    settings->provider.set(TranscriptionProvider::apple);
    std::filesystem::path seen;
    // Runs while the engine is at work. In this test `base` holds nothing but the working folder,
    // so the one entry found is that folder.
    onProgress = [&](const std::string& text) {
        if (text != "Transcribing on this Mac…") return;
        for (const auto& e : std::filesystem::directory_iterator(base)) seen = e.path();
    };
    ASSERT_FALSE(transcribe(recording(true, false)).error);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(leftovers().empty());
    // The mode check needs the folder alive: look during a second run.
    struct stat info {};
    bool checked = false;
    onProgress = [&](const std::string& text) {
        if (text != "Transcribing on this Mac…") return;
        for (const auto& e : std::filesystem::directory_iterator(base)) {
            // A fatal assertion here leaves only the lambda, not the test. `checked` is set after
            // it, so the test can tell that the mode was really read.
            ASSERT_EQ(::stat(e.path().c_str(), &info), 0);
            checked = true;
        }
    };
    useEngine({{segment(0, 1, "hello")}});
    ASSERT_FALSE(transcribe(recording(true, false)).error);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the nine permission bits: read, write and enter for the owner, nothing for
    // group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TranscriptionServiceTest, FailuresPassThroughAndLeaveNoFolder) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);

    // The second job's engine run fails: the first job's segments are dropped.
    engine->failOnCall(2);
    // Two jobs run and the second engine call throws. The first job had succeeded, yet no partial
    // transcript may come out.
    auto failed = transcribe(recording(true, true));
    EXPECT_FALSE(failed.transcript);
    EXPECT_STREQ(errorOf<std::runtime_error>(failed).what(), "The engine gave up.");
    EXPECT_TRUE(leftovers().empty());

    // The export fails: the engine is not called.
    useEngine({{segment(0, 1, "never")}});
    // The media's log goes on from the first run, which made two exports, so number 3 is the first
    // export of this run.
    media->failExport(3);
    auto exportFailed = transcribe(recording(true, true));
    EXPECT_STREQ(errorOf<std::runtime_error>(exportFailed).what(), "The speech audio could not be written.");
    // Holds because `useEngine` gave this run a new engine; the earlier one has two calls in its
    // log.
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TranscriptionServiceTest, OnlyBlankTextsMeanNoSpeech) {
    settings->provider.set(TranscriptionProvider::apple);
    settings->labelMyVoice.set(true);
    // Blank segments are dropped, and here a newline counts as blank, unlike in the user's name.
    // The second job answers with nothing at all, so no text is left.
    useEngine({{segment(0, 1, "  "), segment(1, 2, "\n")}, {}});
    auto outcome = transcribe(recording(true, true));
    auto error = errorOf<TranscriptionError>(outcome);
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::noSpeech);
    EXPECT_STREQ(error.what(), "No speech was found in this recording.");
    // Both jobs ran: the service decides that there was no speech only after the last answer, not
    // after a silent first track.
    EXPECT_EQ(engine->calls().size(), 2u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TranscriptionServiceTest, TheUnavailableFolderFailsWithTheSystemsError) {
    settings->provider.set(TranscriptionProvider::apple);
    // A regular file in the place of the temporary directory makes creating the working folder
    // fail. The service is built by hand here because the helper offers no other directory.
    std::ofstream(base / "not-a-folder") << "x";
    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = media;
    c.temporaryDirectory = base / "not-a-folder";
    c.engineFor = [this](TranscriptionProvider) { return std::static_pointer_cast<const SpeechEngine>(engine); };
    auto outcome = std::make_shared<Outcome>();
    spawn(executor, drive(TranscriptionService(settings, c), recording(true, false), {}, outcome));
    ASSERT_TRUE(executor->runUntilIdle(30));
    EXPECT_THROW(std::rethrow_exception(outcome->error), std::filesystem::filesystem_error);
    // The folder is made before the first export, so its failure must leave the media untouched.
    EXPECT_TRUE(media->exports().empty());
}

TEST_F(TranscriptionServiceTest, DefaultOnDeviceEngineWithoutABackendNeedsANewerSystem) {
    settings->provider.set(TranscriptionProvider::apple);
    // `engineFor` is left empty, so the service falls back on its own choice of engine, which the
    // fixture's helper would have replaced.
    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = media;
    c.temporaryDirectory = base;
    auto outcome = std::make_shared<Outcome>();
    spawn(executor, drive(TranscriptionService(settings, c), recording(true, false), {}, outcome));
    ASSERT_TRUE(executor->runUntilIdle(30));
    auto error = errorOf<TranscriptionError>(*outcome);
    EXPECT_EQ(error.kind(), TranscriptionError::Kind::requiresNewerMacOS);
    // The engine's refusal must not leave the working folder behind.
    EXPECT_TRUE(leftovers().empty());
}

// A keyring that notes the thread of each lookup.
class ThreadNotingSecretStore final : public SecretStore {
public:
    ThreadNotingSecretStore(std::shared_ptr<test::MemorySecretStore> inner, std::shared_ptr<Executor> main)
        : inner_(std::move(inner)), main_(std::move(main)) {}
    SecretLookup find(std::string_view service, std::string_view account) override {
        {
            // The lock covers only the note and is released before the lookup goes on to the inner
            // store.
            std::lock_guard lock(mutex_);
            lookupsOnMain_.push_back(main_->isCurrentThread());
        }
        return inner_->find(service, account);
    }
    // Clearing and adding are passed on without a note; only lookups are counted.
    SecretOutcome clear(std::string_view service, std::string_view account) override {
        return inner_->clear(service, account);
    }
    SecretOutcome add(std::string_view service, std::string_view account, std::string_view label,
                      std::string_view value) override {
        return inner_->add(service, account, label, value);
    }
    std::vector<bool> lookupsOnMain() const {
        std::lock_guard lock(mutex_);
        return lookupsOnMain_;
    }

private:
    std::shared_ptr<test::MemorySecretStore> inner_;
    std::shared_ptr<Executor> main_;
    mutable std::mutex mutex_;
    std::vector<bool> lookupsOnMain_;
};

TEST_F(TranscriptionServiceTest, TheKeyIsReadOffTheMainThreadAndNotAtAllOnDevice) {
    // Wraps the fixture's own store, so keys planted with `storeKey` are visible through it.
    auto noting = std::make_shared<ThreadNotingSecretStore>(secrets, executor);
    AppSettings::Collaborators c;
    c.defaults = defaults;
    c.secrets = noting;
    c.folders = UserFolders{base / "home", base / "Documents"};
    c.ownService = service;
    // Replaces the settings made in `SetUp`, whose lookups would bypass the noting store.
    settings = std::make_shared<AppSettings>(c);

    struct Case {
        TranscriptionProvider provider;
        bool keyStored;
        std::size_t lookups;
    };
    // The on-device case stores a key and still expects no lookup. The last case has no key but
    // expects one lookup, because the service must ask before it can report the key missing.
    const Case cases[] = {
        {TranscriptionProvider::apple, true, 0},
        {TranscriptionProvider::deepgram, true, 1},
        {TranscriptionProvider::openAI, false, 1},
    };
    std::size_t total = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(rawValue(k.provider)));
        settings->provider.set(k.provider);
        if (k.keyStored) storeKey(k.provider, "key-" + std::string(rawValue(k.provider)));
        useEngine({{segment(0, 1, "hello")}});
        auto outcome = transcribe(recording(false, true));
        // A run may fail only in the case without a stored key.
        EXPECT_EQ(static_cast<bool>(outcome.error), !k.keyStored);
        // The log covers all runs, so the expected count is a sum: 0, then 1, then 2.
        total += k.lookups;
        EXPECT_EQ(noting->lookupsOnMain().size(), total);
        if (k.keyStored && k.lookups) {
            ASSERT_EQ(engine->calls().size(), 1u);
            EXPECT_EQ(engine->calls()[0].request.apiKey, "key-" + std::string(rawValue(k.provider)));
        }
    }
    for (bool onMain : noting->lookupsOnMain()) EXPECT_FALSE(onMain);
}

// Runs the tidying in the middle of a transcription, with three matching names in the folder: one
// left over, one in use and one symbolic link. Only the first may go.
TEST_F(TranscriptionServiceTest, StartUpTidyingRemovesLeftFoldersButNeverOneInUse) {
    settings->provider.set(TranscriptionProvider::apple);
    const auto left = base / ("Murmelode-" + Uuid::generate().string());
    std::filesystem::create_directories(left);
    std::ofstream(left / "speech-0.m4a") << "speech";
    // A link with our name leads elsewhere: never followed, never removed.
    const auto elsewhere = base / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    const auto link = base / ("Murmelode-" + Uuid::generate().string());
    // The link's name has the form of a working folder, so the name alone cannot decide. Following
    // it would delete `keep.txt`.
    std::filesystem::create_directory_symlink(elsewhere, link);

    // A count the tidying could not return here, so a hook that did not run cannot pass for a real
    // result.
    std::size_t removedDuringRun = 99;
    std::vector<std::string> presentDuringRun;
    onProgress = [&](const std::string& text) {
        if (text != "Transcribing on this Mac…") return;
        // Called while the engine is at work, when the run's own folder exists and is in use.
        removedDuringRun = TranscriptionService::removeLeftoverFolders(base);
        presentDuringRun = leftovers();
    };
    auto outcome = transcribe(recording(true, false));
    ASSERT_FALSE(outcome.error);
    // Only `left` is removed. The two names still listed are the running folder and the link.
    EXPECT_EQ(removedDuringRun, 1u);
    // The running transcription's own folder and the link were still there.
    EXPECT_EQ(presentDuringRun.size(), 2u);
    EXPECT_EQ(engine->calls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "keep.txt"));
    // A directory that does not exist counts as nothing to remove and must not throw.
    EXPECT_EQ(TranscriptionService::removeLeftoverFolders(base / "missing"), 0u);
}

}  // namespace
}  // namespace murmelode
