// A whole transcription with the real parts: track files written by the capture's
// track writer from recorded speech, speech audio exported and measured by the
// media processor, and the Deepgram engine talking to a loopback server.

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Media/MediaTestFiles.h"
#include "OnDevice/WavFile.h"
#include "Platform/Linux/PocketSphinxRecognizer.h"
#include "Recording/MediaProcessor.h"
#include "Recording/TrackWriter.h"
#include "Transcription/OnDeviceEngine.h"
#include "Transcription/TranscriptionError.h"
#include "Transcription/TranscriptionService.h"
#include "support/MemoryDefaultsStore.h"
#include "support/MemorySecretStore.h"
#include "support/ProviderServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace murmelode {
namespace {

using json = nlohmann::json;
using test::ProviderServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;

// The three tests build their clip paths from this folder and check them with `exists` first, so a
// machine without the speech data skips them instead of failing.
const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";

// The media processor behind the service's media interface.
class ProcessorMedia : public TranscriptionMedia {
public:
    void exportSpeechAudio(const std::vector<std::filesystem::path>& sources,
                           const std::filesystem::path& destination) override {
        // All sources go into a single render call, so a job over two tracks still yields one
        // destination file. The last argument is the time range; `nullopt` asks for no cut.
        MediaProcessor::renderBlocking(sources, std::nullopt, destination, MediaFileType::appleM4A,
                                       MediaProcessor::speechAudioSettings, std::nullopt);
    }
    void exportLosslessSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                   const std::filesystem::path& destination) override {
        // Only the settings differ from the plain export. The container stays M4A, so the service
        // can keep the same file name for either kind.
        MediaProcessor::renderBlocking(sources, std::nullopt, destination, MediaFileType::appleM4A,
                                       MediaProcessor::losslessSpeechAudioSettings, std::nullopt);
    }
    void exportSpeechAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::optional<SpeechTimeRange>& range) override {
        // Stays empty when no range is given, which makes the call the same as the whole-file
        // export with one source.
        std::optional<MediaTimeRange> timeRange;
        if (range) {
            // Both numbers are counts in units of `SpeechTimeRange::timescale`, and the second is
            // a duration, not an end. They must be wrapped with that same scale or the cut would
            // land at the wrong place.
            timeRange = MediaTimeRange{MediaTime(range->start, SpeechTimeRange::timescale),
                                       MediaTime(range->duration, SpeechTimeRange::timescale)};
        }
        MediaProcessor::renderBlocking({source}, std::nullopt, destination, MediaFileType::appleM4A,
                                       MediaProcessor::speechAudioSettings, timeRange);
    }
    double duration(const std::filesystem::path& file) override { return MediaProcessor::durationBlocking(file); }
};

// Writes `speech` into a track file as capture would (AAC unless told), starting
// `offset` seconds into the session.
void writeSpeechTrack(const std::filesystem::path& file, const test::WavFile& speech, double offset,
                      const AudioSettings& settings = audioSettings(AudioQuality::standard, 1)) {
    TrackWriter::Options options;
    // The loop below hands over blocks as fast as it can build them, not at the pace of a live
    // capture.
    options.expectsMediaDataInRealTime = false;
    TrackWriter writer(file, TrackFileType::appleM4A, TrackMediaType::audio, settings, options);
    // A fatal assertion in a helper returns only from the helper. The tests therefore check
    // `HasFatalFailure` right after calling it, or they would go on with a missing track.
    ASSERT_TRUE(writer.startWriting()) << writer.error();
    // 5,000,000 / 1000 puts the session start at 5000 seconds on the sample clock, not at zero.
    // Times in the file count from this start, so speech with an offset of 1 is expected near
    // second 1, not near 5001.
    const MediaTime sessionStart(5'000'000, 1000);
    writer.startSession(sessionStart);
    // Integer division: a 16000 Hz clip gives blocks of 320 frames. The rate has to be at least
    // 50, because a block of zero would not advance the loop.
    const std::size_t block = speech.sampleRate / 50;  // 20 ms, as capture delivers
    // The offset as a count of frames, rounded to the nearest one: 4 seconds at 16000 Hz is frame
    // 64000.
    const auto first = static_cast<std::int64_t>(std::llround(offset * speech.sampleRate));
    std::vector<float> samples;
    // The last block may be short. With 1000 samples and a block of 320 the sizes are 320, 320,
    // 320 and 40.
    for (std::size_t done = 0; done < speech.samples.size(); done += block) {
        auto n = std::min(block, speech.samples.size() - done);
        samples.assign(n, 0);
        // Scales 16-bit samples to floats from -1 up to just below 1: -32768 becomes -1.0 and
        // 16384 becomes 0.5.
        for (std::size_t i = 0; i < n; ++i) samples[i] = speech.samples[done + i] / 32768.0f;
        // Each time is worked out from the running frame count, so no rounding error builds up
        // from block to block. At 16000 Hz with an offset of 1 the third block lies at (16000 +
        // 640) / 16000 = 1.04 seconds after the session start. Nothing is appended for the time
        // before the offset; that gap is what later reads as silence.
        writer.append(SampleBuffer::audioFloat(
            speech.sampleRate, 1, samples,
            sessionStart + MediaTime(first + static_cast<std::int64_t>(done), speech.sampleRate)));
    }
    ASSERT_TRUE(writer.finish()) << writer.error();
}

// Shared by the coroutine and the test body. Once `done` is true exactly one of `transcript` and
// `error` is set; before that neither says anything about the run.
struct Outcome {
    std::optional<Transcript> transcript;
    std::exception_ptr error;
    bool done = false;
};

// Takes its arguments by value because the coroutine's frame must own them: the temporaries built
// in the `spawn` expression are gone by the time the executor resumes it.
Task<void> drive(TranscriptionService transcription, Recording recording,
                 std::function<void(const std::string&)> progress, std::shared_ptr<Outcome> outcome) {
    try {
        // Awaited into a local first, so a run that throws leaves `outcome->transcript` empty.
        auto transcript = co_await transcription.transcribe(recording, progress);
        outcome->transcript = std::move(transcript);
    } catch (...) {
        // Keeps the exception for the test to look at instead of letting it leave the task.
        outcome->error = std::current_exception();
    }
    // Set after either path, so a failed run counts as ended too.
    outcome->done = true;
}

// Rethrowing is the way to reach the message inside an `exception_ptr`. The pointer must not be
// null; the callers meet this because an assertion evaluates its streamed text only when it fails,
// here when an error is present.
std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs two jobs, microphone then meeting, against a scripted provider. It then checks both ends:
// the uploads are decoded again to prove format, length and position of the speech, and the
// transcript is compared with the scripted answers.
TEST(TranscriptionEndToEnd, DeepgramTranscribesSpeechExportedFromRealTrackFiles) {
    const auto meetingClip = librivox / "sense_and_sensibility_01_austen_64kb-0880.wav";
    const auto microphoneClip = librivox / "sense_and_sensibility_01_austen_64kb-0930.wav";
    // Checked before the folder is made, so a skipped test leaves nothing behind.
    if (!std::filesystem::exists(meetingClip) || !std::filesystem::exists(microphoneClip)) {
        GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "murmelode-e2e-XXXXXX").string();
    // `mkdtemp` replaces the six X characters in place, which is why it gets the string's own
    // writable buffer and `base` is taken from the string afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path base = tmpl;
    // The destructor also runs when a fatal assertion returns early. It uses the `error_code`
    // overload because an exception from a destructor would end the test program.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{base};

    // A Zoom recording: the meeting speaks from the start, the user four seconds in.
    Recording recording;
    recording.id = Uuid::generate();
    recording.title = "Zoom Meeting";
    recording.source = RecordingSource::zoom;
    // The two track flags have to agree with the files written into `Source` below, since they
    // tell the service which tracks to export.
    recording.hasMeetingTrack = true;
    recording.hasMicrophoneTrack = true;
    recording.state = ProcessingState::ready;
    recording.folder = base / "Library" / "2024-05-01 09.00 Zoom Meeting";
    std::filesystem::create_directories(recording.folder / "Source");
    const auto meeting = test::WavFile::read(meetingClip);
    const auto microphone = test::WavFile::read(microphoneClip);
    writeSpeechTrack(recording.folder / "Source" / "meeting-audio.m4a", meeting, 0);
    writeSpeechTrack(recording.folder / "Source" / "microphone.m4a", microphone, 4);
    if (::testing::Test::HasFatalFailure()) return;

    // The provider: the whole-text answer for the microphone job, utterances of
    // two speakers for the meeting job. Every upload is kept to look at later.
    ProviderServer server;
    std::vector<std::string> uploads;
    // Guards `uploads`, so the handler may be called from whichever thread the server uses.
    std::mutex uploadsMutex;
    server.route("POST", "/v1/listen", [&](const test::RecordedRequest& request) {
        std::lock_guard lock(uploadsMutex);
        uploads.push_back(request.body);
        // The size is read after the push, so 1 means the first upload, which is the microphone's
        // because that job runs first. Any later upload gets the utterances.
        if (uploads.size() == 1) {
            // The explicit `json::array` calls matter: a bare brace list of string and value pairs
            // would be taken for an object, not for an array holding one object.
            return ScriptedResponse::json(
                {{"results",
                  {{"channels", json::array({{{"alternatives", json::array({{{"transcript",
                                                                              "He might even have been made amiable "
                                                                              "himself."}}})}}})}}}});
        }
        // The ids 3 and 1 come in this order so that renumbering shows: by first appearance 3
        // becomes "Speaker 1" and 1 becomes "Speaker 2". Ids passed on unchanged would fail the
        // checks below.
        return ScriptedResponse::json(
            {{"results",
              {{"utterances",
                json::array({
                    {{"transcript", "He was not"}, {"start", 0.2}, {"end", 1.0}, {"speaker", 3}},
                    {{"transcript", "an ill-disposed young man."}, {"start", 1.1}, {"end", 2.8}, {"speaker", 1}},
                })}}}});
    });

    auto executor = std::make_shared<ManualExecutor>();
    auto defaults = std::make_shared<test::MemoryDefaultsStore>();
    auto secrets = std::make_shared<test::MemorySecretStore>();
    AppSettings::Collaborators sc;
    sc.defaults = defaults;
    sc.secrets = secrets;
    sc.folders = UserFolders{base / "home", base / "Documents"};
    sc.ownService = "com.murmelode.Test";
    auto settings = std::make_shared<AppSettings>(sc);
    settings->provider.set(TranscriptionProvider::deepgram);
    settings->setAPIKey("dg-test-key", TranscriptionProvider::deepgram);
    // With both tracks present this splits the recording into two jobs. Speaker detection then
    // applies to the meeting job alone, as the two `diarize` values below show.
    settings->labelMyVoice.set(true);
    settings->detectSpeakers.set(true);
    settings->myName.set("Elinor");
    settings->language.set(TranscriptionLanguage::english);
    // Points the engine at the loopback server through the defaults. It goes in before the run
    // starts, so both uploads arrive there.
    defaults->set(Endpoints::key(TranscriptionProvider::deepgram), server.baseAddress());

    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = std::make_shared<ProcessorMedia>();
    // Working folders are created inside `base`, where the last check of this test can look for
    // remains.
    c.temporaryDirectory = base;
    std::vector<std::string> texts;
    auto outcome = std::make_shared<Outcome>();
    spawn(executor, drive(
                        TranscriptionService(settings, c), recording,
                        [&texts](const std::string& text) { texts.push_back(text); }, outcome));
    ASSERT_TRUE(executor->runUntilIdle(60));
    // Comes before the error check because a run that stalled has no error either and would pass
    // that check.
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error) << errorText(outcome->error);

    // The job suffix sits before the ellipsis in the service's own "Preparing" texts but after it
    // in the engine's texts, to which it is appended.
    EXPECT_THAT(texts, ElementsAre("Preparing audio (1/2: your microphone)…",
                                   "Uploading to Deepgram & transcribing… (1/2: your microphone)",
                                   "Preparing audio (2/2: meeting audio)…",
                                   "Uploading to Deepgram & transcribing… (2/2: meeting audio)"));

    // What went over the wire: one upload per job, mono 16 kHz AAC of each track's
    // own length (the microphone's begins with its four seconds of silence).
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0].target, ::testing::HasSubstr("diarize=false&language=en"));
    EXPECT_THAT(requests[1].target, ::testing::HasSubstr("diarize=true&language=en"));
    // In job order, microphone first. Its clip was written 4 seconds into the track, so a clip of
    // 5 seconds would be expected as 9.
    const double expectedLength[] = {4 + microphone.duration(), meeting.duration()};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].header("Authorization"), "Token dg-test-key");
        EXPECT_EQ(requests[i].header("Content-Type"), "audio/mp4");
        auto file = base / ("upload-" + std::to_string(i) + ".m4a");
        // The name does not begin with "Murmelode-", so these files do not disturb the leftover
        // check at the end. The first one is decoded again below.
        testing::writeBytes(file, requests[i].body);
        auto info = testing::probe(file);
        ASSERT_EQ(info.audioCount(), 1);
        EXPECT_EQ(info.firstAudio()->codec, "aac");
        EXPECT_EQ(info.firstAudio()->sampleRate, 16000);
        EXPECT_EQ(info.firstAudio()->channels, 1);
        auto audio = testing::decodeAudio(file);
        // AAC works in frames of 1024 samples, 64 ms at 16000 Hz, so a decoded length can differ
        // slightly from the source. The tolerance leaves room for that.
        EXPECT_NEAR(audio.seconds(), expectedLength[i], 0.1) << "upload " << i;
    }
    // The microphone's speech lies after its silence.
    auto mic = testing::decodeAudio(base / "upload-0.m4a");
    // Half a second before the speech may begin, which keeps any smear of the codec around second
    // 4 out of the silent part. At 16000 Hz the border is frame 56000.
    const auto split = static_cast<std::size_t>(3.5 * mic.sampleRate);
    float early = 0, late = 0;
    for (std::size_t k = 0; k < mic.frames(); ++k) {
        // The reference picks which peak this frame may raise: frame 55999 counts as early, frame
        // 56000 as late.
        float& peak = k < split ? early : late;
        peak = std::max(peak, std::abs(mic.planes[0][k]));
    }
    // A small bound instead of zero, because lossy coding need not return silence as exact zeros.
    EXPECT_LT(early, 0.01);
    EXPECT_GT(late, 0.05);

    // The transcript: the whole text of the microphone job spans its measured
    // length; the meeting's speakers are renumbered; sorted by start.
    const auto& t = *outcome->transcript;
    EXPECT_EQ(t.engine, "Deepgram");
    EXPECT_EQ(t.model, settings->model(TranscriptionProvider::deepgram));
    EXPECT_EQ(t.language, "en");
    // One segment from the microphone and two from the meeting, ordered by their starts 0, 0.2 and
    // 1.1.
    ASSERT_EQ(t.segments.size(), 3u);
    EXPECT_EQ(t.segments[0].text, "He might even have been made amiable himself.");
    EXPECT_EQ(t.segments[0].speaker, "Elinor");
    EXPECT_EQ(t.segments[0].start, 0);
    // The microphone's answer carries no times, so its end has to come from the measured length of
    // the export, silence included.
    EXPECT_NEAR(t.segments[0].end, expectedLength[0], 0.1);
    EXPECT_EQ(t.segments[1].text, "He was not");
    EXPECT_EQ(t.segments[1].speaker, "Speaker 1");
    EXPECT_EQ(t.segments[2].text, "an ill-disposed young man.");
    EXPECT_EQ(t.segments[2].speaker, "Speaker 2");

    // Nothing of the transcription is left in the temporary folder.
    for (const auto& e : std::filesystem::directory_iterator(base)) {
        // `rfind` with position 0 matches only at the beginning, which makes this a prefix test.
        // `Library` and the uploads may stay; a working folder may not.
        EXPECT_NE(e.path().filename().string().rfind("Murmelode-", 0), 0u) << e.path();
    }
}

// Follows a single microphone track through export and real recognition. The speech is placed at
// second 1 so that the segment times show whether the offset survives.
TEST(TranscriptionEndToEnd, OnDeviceRecognisesSpeechExportedFromARealTrackFile) {
    const auto clip = librivox / "sense_and_sensibility_01_austen_64kb-0880.wav";
    if (!std::filesystem::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    std::string tmpl = (std::filesystem::temp_directory_path() / "murmelode-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path base = tmpl;
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{base};

    // An in-person recording whose speech starts a second into the track.
    Recording recording;
    recording.id = Uuid::generate();
    recording.source = RecordingSource::inPerson;
    recording.hasMicrophoneTrack = true;
    recording.state = ProcessingState::ready;
    recording.folder = base / "Library" / "2024-05-01 09.00 In-Person Meeting";
    std::filesystem::create_directories(recording.folder / "Source");
    const auto speech = test::WavFile::read(clip);
    writeSpeechTrack(recording.folder / "Source" / "microphone.m4a", speech, 1);
    if (::testing::Test::HasFatalFailure()) return;

    auto executor = std::make_shared<ManualExecutor>();
    AppSettings::Collaborators sc;
    sc.defaults = std::make_shared<test::MemoryDefaultsStore>();
    sc.secrets = std::make_shared<test::MemorySecretStore>();
    sc.folders = UserFolders{base / "home", base / "Documents"};
    sc.ownService = "com.murmelode.Test";
    auto settings = std::make_shared<AppSettings>(sc);
    settings->provider.set(TranscriptionProvider::apple);
    settings->language.set(TranscriptionLanguage::english);

    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = std::make_shared<ProcessorMedia>();
    c.temporaryDirectory = base;
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    // Replaces the service's choice of engine, so the on-device provider runs on PocketSphinx. The
    // provider argument is ignored, and each call wraps the same recogniser in a new engine.
    c.engineFor = [recognizer](TranscriptionProvider) { return std::make_shared<const OnDeviceEngine>(recognizer); };
    std::vector<std::string> texts;
    auto outcome = std::make_shared<Outcome>();
    spawn(executor, drive(
                        TranscriptionService(settings, c), recording,
                        [&texts](const std::string& text) { texts.push_back(text); }, outcome));
    ASSERT_TRUE(executor->runUntilIdle(60));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error) << errorText(outcome->error);

    // One track makes one job, so the texts carry no "(1/2: …)" suffix.
    EXPECT_THAT(texts, ElementsAre("Preparing audio…", "Transcribing on this Mac…"));
    const auto& t = *outcome->transcript;
    EXPECT_EQ(t.engine, "Apple On-Device");
    EXPECT_EQ(t.model, std::nullopt);
    ASSERT_EQ(t.segments.size(), 1u);
    // The clip's first word comes about 0.2 s in; the AAC round trip must not move it.
    EXPECT_NEAR(t.segments[0].start, 1.2, 0.15);
    // The clip's last word ends about 2.8 seconds in, and the track adds its 1 second offset,
    // which gives 3.8.
    EXPECT_NEAR(t.segments[0].end, 1 + 2.8, 0.2);
    EXPECT_EQ(t.segments[0].speaker, std::nullopt);
    std::istringstream words(t.segments[0].text);
    std::vector<std::string> heard;
    for (std::string w; words >> w;) heard.push_back(w);
    int found = 0;
    for (const char* w : {"he", "was", "not", "an", "ill", "disposed", "young", "man"}) {
        // Adds 1 for each expected word found anywhere in the text, ignoring order and repeats.
        // Five of eight must be there, so up to three may be misheard.
        found += std::find(heard.begin(), heard.end(), w) != heard.end();
    }
    EXPECT_GE(found, 5) << t.segments[0].text;
}

// The service's on-device path loses nothing the recogniser would hear: a clip
// recorded losslessly comes out as the recogniser's own text for the clip.
TEST(TranscriptionEndToEnd, OnDeviceTextIsTheRecognisersOwnForTheSameClip) {
    const auto clip = librivox / "sense_and_sensibility_01_austen_64kb-0920.wav";
    if (!std::filesystem::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    std::string tmpl = (std::filesystem::temp_directory_path() / "murmelode-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path base = tmpl;
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    } cleanup{base};

    // The same recogniser serves the direct run and the service's run, so a difference in the
    // words can only come from the path between them.
    auto recognizer = std::make_shared<PocketSphinxRecognizer>();
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer->makeAnalyzer({TranscriberKind::general, SpeechLocale("en-US")}, results);
    auto audio = recognizer->openAudio(clip);
    auto last = analyzer->analyzeSequence(*audio, CancellationToken());
    ASSERT_TRUE(last);
    // Finishing needs the value returned by the analysis, hence the assertion before it. The
    // results are collected only after this call, when the last text has been delivered.
    analyzer->finalizeAndFinish(*last);
    std::vector<std::string> own;
    for (const auto& result : results->collected()) {
        std::istringstream in(result.text);
        // Split into words, so line breaks, spacing and the borders between results play no part
        // in the comparison.
        for (std::string w; in >> w;) own.push_back(w);
    }
    // Without a minimum, two empty lists would compare equal and prove nothing.
    ASSERT_GE(own.size(), 10u);

    Recording recording;
    recording.id = Uuid::generate();
    recording.source = RecordingSource::inPerson;
    recording.hasMicrophoneTrack = true;
    recording.state = ProcessingState::ready;
    recording.folder = base / "Library" / "2024-05-01 09.00 In-Person Meeting";
    std::filesystem::create_directories(recording.folder / "Source");
    // Written losslessly and from offset 0: an AAC pass at this point would change the samples
    // before the service ever saw them.
    writeSpeechTrack(recording.folder / "Source" / "microphone.m4a", test::WavFile::read(clip), 0,
                     MediaProcessor::losslessSpeechAudioSettings);
    if (::testing::Test::HasFatalFailure()) return;

    auto executor = std::make_shared<ManualExecutor>();
    AppSettings::Collaborators sc;
    sc.defaults = std::make_shared<test::MemoryDefaultsStore>();
    sc.secrets = std::make_shared<test::MemorySecretStore>();
    sc.folders = UserFolders{base / "home", base / "Documents"};
    sc.ownService = "com.murmelode.Test";
    auto settings = std::make_shared<AppSettings>(sc);
    settings->provider.set(TranscriptionProvider::apple);
    settings->language.set(TranscriptionLanguage::english);
    TranscriptionService::Collaborators c;
    c.executor = executor;
    c.media = std::make_shared<ProcessorMedia>();
    c.temporaryDirectory = base;
    c.engineFor = [recognizer](TranscriptionProvider) { return std::make_shared<const OnDeviceEngine>(recognizer); };
    auto outcome = std::make_shared<Outcome>();
    // A null progress function is passed on purpose here; the run has to complete without anyone
    // listening.
    spawn(executor, drive(TranscriptionService(settings, c), recording, nullptr, outcome));
    ASSERT_TRUE(executor->runUntilIdle(60));
    ASSERT_TRUE(outcome->done);
    ASSERT_FALSE(outcome->error) << errorText(outcome->error);

    std::vector<std::string> heard;
    for (const auto& segment : outcome->transcript->segments) {
        std::istringstream in(segment.text);
        for (std::string w; in >> w;) heard.push_back(w);
    }
    // Compares the full word lists, so order and repeats count as well.
    EXPECT_EQ(heard, own);
}

}  // namespace
}  // namespace murmelode
