// The road of one recording on the real parts of this desktop: a process named
// "zoom" speaks into the speakers and the user into the microphone, the
// controller records the Zoom meeting, saves it, has Deepgram (a loopback server)
// transcribe it, copies it into the Drive folder, and transcribes it again with
// ElevenLabs.

#include "Async/Spawn.h"
#include "Core/Formatters.h"
#include "Media/MediaTestFiles.h"
#include "Transcription/Endpoints.h"
#include "e2e/ProgramFixture.h"
#include "support/ProviderServer.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace murmelode::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Phase = AppController::Phase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* myName = "Elinor Dashwood";
constexpr const char* deepgramKey = "dg-e2e-key-0001";
constexpr const char* elevenLabsKey = "el-e2e-key-0002";
// The later checks derive from this: with 8 seconds, durations must lie between 7 and 9, and
// loudness is measured from 0.5 to 7 seconds.
constexpr double recordSeconds = 8;

// The arguments are taken by value, so the coroutine keeps its own controller reference and flag
// across the suspension, even when the test body returns early on a failed assertion.
Task<void> transcribeAgain(std::shared_ptr<AppController> controller, Uuid id, std::shared_ptr<bool> done) {
    co_await controller->transcribe(id);
    *done = true;
}

// "yyyy-MM-dd HH-mm" of an ISO 8601 UTC date, in local time.
std::string localFolderDate(const std::string& iso) {
    std::tm utc{};
    const char* end = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    // strptime stops where the match ends, so anything left over also counts as unreadable. The
    // returned text then fails the caller's comparison and shows the date in its message.
    if (!end || *end) return "unreadable date " + iso;
    // timegm reads the fields as UTC, where mktime would take them as local time and lose the
    // offset. With the time zone main sets, 2024-05-01T20:00:00Z becomes "2024-05-02 01-30", a
    // change of day as well as of hour.
    std::time_t t = ::timegm(&utc);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M", &local);
    return text;
}

// Whether this process can reach an address outside the machine. A UDP connect
// sends nothing; it only asks for a route.
bool hasRouteOutside() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Without a socket there is no way out either, so this counts as no route.
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &address.sin_addr);  // documentation range
    bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return routed;
}

// The provider answers as it would for this recording: one whole text for the
// user's microphone, two speakers in the meeting audio.
ScriptedResponse deepgramAnswer(const RecordedRequest& request) {
    // The query tells the two jobs apart: the one asking for speaker detection gets timed
    // utterances. Speaker 3 talks before speaker 0, so numbering by first appearance must give
    // Speaker 1 and Speaker 2, which differs from both the raw numbers and their numeric order.
    if (request.query.find("diarize=true") != std::string::npos) {
        return ScriptedResponse::json(
            {{"results",
              {{"utterances",
                json::array({
                    {{"transcript", "Good morning everyone."}, {"start", 0.3}, {"end", 1.9}, {"speaker", 3}},
                    {{"transcript", "Thanks for joining the planning call."},
                     {"start", 2.1},
                     {"end", 4.0},
                     {"speaker", 0}},
                })}}}});
    }
    // This answer has neither times nor speakers, so the name on the line must come from the
    // program's own labelling of the microphone.
    return ScriptedResponse::json(
        {{"results",
          {{"channels", json::array({{{"alternatives",
                                       json::array({{{"transcript", "Hi, this is Elinor. I can hear you."}}})}}})}}}});
}

ScriptedResponse elevenLabsAnswer(const RecordedRequest& request) {
    // In a multipart body a blank line parts a field's headers from its value. Matching across it
    // tests that the value begins with true, not merely that the field is there.
    if (request.body.find("name=\"diarize\"\r\n\r\ntrue") != std::string::npos) {
        // speaker_4 talks first and must become Speaker 1, speaker_1 must become Speaker 2. The
        // gap between 0.9 and 3.0 seconds leaves room for the microphone's words.
        return ScriptedResponse::json(
            {{"text", "Let's begin. Agreed."},
             {"words",
              json::array({
                  {{"text", "Let's"}, {"start", 0.2}, {"end", 0.5}, {"type", "word"}, {"speaker_id", "speaker_4"}},
                  {{"text", " "}, {"start", 0.5}, {"end", 0.55}, {"type", "spacing"}},
                  {{"text", "begin."}, {"start", 0.55}, {"end", 0.9}, {"type", "word"}, {"speaker_id", "speaker_4"}},
                  {{"text", "Agreed."}, {"start", 3.0}, {"end", 3.6}, {"type", "word"}, {"speaker_id", "speaker_1"}},
              })}});
    }
    // These words start at 1.5 seconds, between the two meeting speakers, so the merged transcript
    // is right only if both tracks are ordered by time.
    return ScriptedResponse::json({{"text", "Sounds good."},
                                   {"words", json::array({
                                                 {{"text", "Sounds"}, {"start", 1.5}, {"end", 1.9}, {"type", "word"}},
                                                 {{"text", " "}, {"start", 1.9}, {"end", 1.95}, {"type", "spacing"}},
                                                 {{"text", "good."}, {"start", 1.95}, {"end", 2.3}, {"type", "word"}},
                                             })}});
}

// One transcript line without its times, so expectations compare only who spoke and what was said,
// in order.
struct Line {
    std::optional<std::string> speaker;
    std::string text;
    bool operator==(const Line&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Line;
// failed matches then print readable lines.
void PrintTo(const Line& line, std::ostream* out) { *out << line.speaker.value_or("(none)") << ": " << line.text; }

// Keeps the segments' order and turns each speaker into the displayed name, which ties the
// expectations to the renumbering and to the user's name.
std::vector<Line> linesOf(const Transcript& transcript) {
    std::vector<Line> lines;
    for (const auto& s : transcript.segments) lines.push_back({transcript.name(s.speaker), s.text});
    return lines;
}

class RoadTest : public ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // check the pactl calls would run with no sound server and turn a skip into a failure.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(run({"pactl", "set-default-sink", "spk"}), 0);
        ASSERT_EQ(run({"pactl", "set-default-source", "virtmic"}), 0);
    }

    // What the Drive copy must equal: the library's files, byte for byte.
    void expectDriveCopy(const fs::path& library, const fs::path& drive, const std::string& media) {
        // The names come sorted, and the media name starts with the year's digit, so it precedes
        // the capital T. The full match also rejects any extra file, such as recording.json or the
        // Source folder.
        ASSERT_THAT(entryNames(drive), ElementsAre(media, "Transcript.md", "Transcript.txt"));
        for (const auto& name : {media, std::string("Transcript.md"), std::string("Transcript.txt")})
            EXPECT_TRUE(readText(drive / name) == readText(library / name)) << name << " differs from the library's";
    }
};

// Runs the whole road once: set up voices and settings, record, wait until the program settles,
// then check the library, the requests, the transcript and the Drive copy. A second transcription
// of the same recording then checks what is replaced. Later steps reuse the id, folder and request
// log of earlier ones, so their order matters.
TEST_F(RoadTest, ZoomMeetingIsRecordedSavedTranscribedTwiceAndCopiedToDrive) {
    // Nothing can leave the machine: loopback is the only way out.
    EXPECT_THAT(networkInterfaces(), ElementsAre("lo"));
    EXPECT_FALSE(hasRouteOutside());

    ProviderServer server;
    server.route("POST", "/v1/listen", deepgramAnswer);
    server.route("POST", "/v1/speech-to-text", elevenLabsAnswer);

    const auto media = folder.path() / "media";
    fs::create_directories(media);
    // The copies must outlast the start-up wait and the whole recording. Six copies hold three
    // seconds of silence besides the speech; the user's eight hold four.
    const auto meetingVoice = makeSpeech(media, "meeting", "en-us",
                                         "Good morning everyone, thanks for joining the quarterly planning call.", 6);
    const auto userVoice = makeSpeech(media, "user", "en-us+f3", "Hi, this is Elinor, I can hear you clearly.", 8);
    const auto zoomProgram = copyProgram("paplay", media, "zoom");
    const auto driveRoot = folder.path() / "Google Drive";
    fs::create_directories(driveRoot);

    // Every setting the road depends on, set outright.
    auto& s = settings();
    // Manual start and no automatic stop leave the beginning and end of the recording to the calls
    // below.
    s.zoomStartMode.set(ZoomStartMode::manual);
    s.autoStopWhenZoomEnds.set(false);
    // The later checks for an .m4a file and for no video depend on this choice.
    s.captureFormat.set(CaptureFormat::audio);
    s.audioQuality.set(AudioQuality::standard);
    s.includeMicrophone.set(true);
    s.microphoneID.set("");
    s.followZoomMute.set(false);
    s.autoTranscribe.set(true);
    s.provider.set(TranscriptionProvider::deepgram);
    s.language.set(TranscriptionLanguage::english);
    s.detectSpeakers.set(true);
    s.labelMyVoice.set(true);
    s.myName.set(myName);
    s.driveSyncEnabled.set(true);
    s.driveRootPath.set(driveRoot.string());
    // Only the Drive root exists so far; the copy itself has to create this subfolder.
    s.driveSubfolder.set("Meetings");
    s.driveIncludeMedia.set(true);
    s.driveIncludeTranscript.set(true);
    s.setAPIKey(deepgramKey, TranscriptionProvider::deepgram);
    s.setAPIKey(elevenLabsKey, TranscriptionProvider::elevenLabs);
    // The destructor clears both keys on every return from the test body, including a failed
    // assertion. The settings it refers to are still held by the fixture, which lets go of them
    // only in TearDown.
    struct ForgetKeys {
        AppSettings& settings;
        ~ForgetKeys() {
            settings.setAPIKey("", TranscriptionProvider::deepgram);
            settings.setAPIKey("", TranscriptionProvider::elevenLabs);
        }
    } forgetKeys{s};
    // Both providers' addresses must point to the loopback server before any transcription, since
    // the real hosts cannot be reached from this network namespace.
    s.defaults().set(Endpoints::key(TranscriptionProvider::deepgram), server.baseAddress());
    s.defaults().set(Endpoints::key(TranscriptionProvider::elevenLabs), server.baseAddress());

    // Zoom speaks before the recording starts and past its end; the user speaks
    // into the microphone.
    ChildProcess zoom(playCommand(zoomProgram, meetingVoice, "spk"));
    ChildProcess user(playCommand("/usr/bin/paplay", userVoice, "mic"));
    // A started process has no stream yet. Waiting for it makes sure the meeting is audible before
    // the controller looks for it.
    ASSERT_TRUE(waitUntil([&] { return hasPlaybackStream(zoom.pid()); }, std::chrono::seconds(5)));

    start();
    controller->startRecording(RecordingSource::zoom);
    // The phase also leaves starting when the start fails, so the next assertion tells the two
    // apart and prints the controller's error.
    ASSERT_TRUE(runUntil([&] { return controller->phase.get() != Phase::starting; }, 20));
    ASSERT_EQ(controller->phase.get(), Phase::recording) << controller->errorMessage.get().value_or("");
    const auto id = controller->active.get()->id;

    // Posted jobs and timers run only inside the loop, so a plain sleep here would hold back the
    // work that belongs to this thread.
    loop->runFor(recordSeconds);
    EXPECT_GT(controller->meetingLevel.get(), 0.0f);
    EXPECT_GT(controller->micLevel.get(), 0.0f);
    EXPECT_GE(controller->elapsed.get(), recordSeconds - 1);
    // An empty result means the player is still running. Had it ended early, the tail of the
    // recording would be silent for a reason outside the program.
    EXPECT_FALSE(zoom.exited()) << "Zoom must speak past the end of the recording";
    EXPECT_FALSE(user.exited());
    controller->stopRecording();
    ASSERT_TRUE(runUntil([&] { return controller->phase.get() == Phase::idle; }, 20));

    // Saved, copied and transcribed by itself.
    ASSERT_TRUE(runUntil(
        [&] {
            // Saving and transcribing are separate steps, so the state none must be ruled out too,
            // or the wait could end in the gap between them. A failed transcription also ends the
            // wait and is caught by the checks on recording.json.
            auto r = record(id);
            return r && r->state != ProcessingState::processing && r->transcriptState != TranscriptState::running &&
                   r->transcriptState != TranscriptState::none && !controller->isProcessing.get();
        },
        90));
    zoom.kill(SIGKILL);
    user.kill(SIGKILL);

    // A copy of the record at this moment; its folder serves the second round too, while changed
    // fields are read again from disk.
    const auto recording = *record(id);
    const auto library = folder.path() / "home" / "Documents" / "Murmelode";
    EXPECT_EQ(recording.folder.parent_path(), library);
    EXPECT_THAT(entryNames(library), ElementsAre(recording.folder.filename().string()));

    // recording.json as a reader of the library finds it.
    const auto onDisk = readJson(recording.folder / "recording.json");
    const std::string name = recording.folder.filename().string();
    // The folder name must follow local time though startedAt is stored in UTC.
    EXPECT_EQ(name, localFolderDate(onDisk.at("startedAt").get<std::string>()) + " Zoom Meeting");
    EXPECT_EQ(onDisk.at("state"), "ready") << onDisk.value("lastError", "");
    EXPECT_EQ(onDisk.at("source"), "zoom");
    EXPECT_EQ(onDisk.at("hasMeetingTrack"), true);
    EXPECT_EQ(onDisk.at("hasMicrophoneTrack"), true);
    EXPECT_EQ(onDisk.at("hasVideo"), false);
    EXPECT_EQ(onDisk.at("mediaFileName"), name + ".m4a");
    EXPECT_EQ(onDisk.at("transcriptState"), "done");
    EXPECT_EQ(onDisk.at("transcriptEngine"), "Deepgram");
    EXPECT_FALSE(onDisk.contains("lastError"));
    EXPECT_TRUE(onDisk.contains("driveSyncedAt"));

    // The final file: the recording's length, both voices in it.
    const auto finalMedia = recording.folder / (name + ".m4a");
    const auto info = murmelode::testing::probe(finalMedia);
    // Fatal, because the next lines use the first audio stream.
    ASSERT_EQ(info.audioCount(), 1);
    EXPECT_EQ(info.firstAudio()->codec, "aac");
    EXPECT_NEAR(info.firstAudio()->duration, recordSeconds, 1.0);
    EXPECT_NEAR(onDisk.at("duration").get<double>(), recordSeconds, 1.0);
    // Decoding measures the sound really present, which the duration in the container or in
    // recording.json alone would not prove.
    EXPECT_NEAR(murmelode::testing::decodeAudio(finalMedia).seconds(), recordSeconds, 1.0);
    // Each source track is measured by itself, since one voice alone would make the final mix loud
    // enough. The window leaves out the edges of the recording.
    EXPECT_GT(rmsLevel(recording.folder / "Source" / "meeting-audio.m4a", 0.5, recordSeconds - 1), 0.01);
    EXPECT_GT(rmsLevel(recording.folder / "Source" / "microphone.m4a", 0.5, recordSeconds - 1), 0.01);
    EXPECT_GT(rmsLevel(finalMedia, 0.5, recordSeconds - 1), 0.01);

    // Deepgram heard each job once, with its key in its own header, and got the
    // recording's speech.
    auto requests = server.requests();
    // Fatal, because the requests are indexed below. Two tracks make two jobs, and a repeated
    // upload would show up as a third.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/v1/listen");
        EXPECT_EQ(request.header("Authorization"), std::string("Token ") + deepgramKey);
        EXPECT_EQ(request.headerCount("Authorization"), 1u);
        EXPECT_EQ(request.header("Content-Type"), "audio/mp4");
        EXPECT_THAT(request.query, HasSubstr("language=en"));
        auto upload = folder.path() / "upload.m4a";
        // The body is written to a file so it can be decoded; the second request overwrites the
        // first one's file.
        murmelode::testing::writeBytes(upload, request.body);
        EXPECT_NEAR(murmelode::testing::decodeAudio(upload).seconds(), recordSeconds, 1.0) << request.target;
        EXPECT_GT(rmsLevel(upload, 0.5, recordSeconds - 1), 0.01) << request.target;
    }
    EXPECT_THAT(requests[0].query, HasSubstr("diarize=false")) << "the user's microphone first";
    EXPECT_THAT(requests[1].query, HasSubstr("diarize=true"));

    // The transcript: the user by name, the meeting's speakers renumbered.
    auto transcript = RecordingStore::loadTranscript(recording);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->engine, "Deepgram");
    EXPECT_EQ(transcript->language, "en");
    // Deepgram's speaker 3 appears as Speaker 1 and its speaker 0 as Speaker 2, with the user's
    // line ahead of both.
    EXPECT_THAT(linesOf(*transcript), ElementsAre(Line{myName, "Hi, this is Elinor. I can hear you."},
                                                  Line{"Speaker 1", "Good morning everyone."},
                                                  Line{"Speaker 2", "Thanks for joining the planning call."}));
    const auto markdown = readText(recording.folder / "Transcript.md");
    EXPECT_THAT(markdown, HasSubstr("- **Speakers:** Elinor Dashwood, Speaker 1, Speaker 2\n"));
    EXPECT_THAT(markdown, HasSubstr("- **Transcribed with:** Deepgram"));
    EXPECT_THAT(markdown, HasSubstr("] Elinor Dashwood:** Hi, this is Elinor. I can hear you.\n"));
    EXPECT_THAT(markdown, HasSubstr("] Speaker 2:** Thanks for joining the planning call.\n"));
    const auto text = readText(recording.folder / "Transcript.txt");
    EXPECT_THAT(text, HasSubstr("] Elinor Dashwood: Hi, this is Elinor. I can hear you."));
    EXPECT_THAT(text, HasSubstr("] Speaker 1: Good morning everyone."));

    // The Drive folder holds exactly the media file and the two transcripts.
    const auto driveFolder = driveRoot / "Meetings" / name;
    EXPECT_THAT(entryNames(driveRoot), ElementsAre("Meetings"));
    EXPECT_THAT(entryNames(driveRoot / "Meetings"), ElementsAre(name));
    expectDriveCopy(recording.folder, driveFolder, name + ".m4a");

    // A superset, so further notifications are allowed, but these two must be among them.
    EXPECT_THAT(notifier->titles(), ::testing::IsSupersetOf({"Recording saved", "Transcript ready"}));
    EXPECT_TRUE(entryNames(home().temporary()).empty()) << "transcription left its temporary folder";

    // Again with ElevenLabs, as the library's button does.
    s.provider.set(TranscriptionProvider::elevenLabs);
    auto done = std::make_shared<bool>(false);
    // The coroutine needs the loop to move on, so the wait below drives it. Both conditions count:
    // the call has returned and the controller has no work left, the Drive copy included in what
    // is checked next.
    spawn(loop, transcribeAgain(controller, id, done));
    ASSERT_TRUE(runUntil([&] { return *done && !controller->isProcessing.get(); }, 60));

    requests = server.requests();
    // The server's log keeps the first round, so the new requests are at indexes 2 and 3.
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(requests[i].path, "/v1/speech-to-text");
        EXPECT_EQ(requests[i].header("xi-api-key"), elevenLabsKey);
        EXPECT_EQ(requests[i].headerCount("xi-api-key"), 1u);
        // The Deepgram key's header must not go along to the other provider.
        EXPECT_FALSE(requests[i].header("Authorization"));
    }
    const auto again = readJson(recording.folder / "recording.json");
    EXPECT_EQ(again.at("state"), "ready");
    EXPECT_EQ(again.at("transcriptState"), "done");
    EXPECT_EQ(again.at("transcriptEngine"), "ElevenLabs");
    transcript = RecordingStore::loadTranscript(recording);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->engine, "ElevenLabs");
    // Ordered by start time: 0.2 for the first speaker, 1.5 for the user and 3.0 for the second
    // speaker.
    EXPECT_THAT(linesOf(*transcript), ElementsAre(Line{"Speaker 1", "Let's begin."}, Line{myName, "Sounds good."},
                                                  Line{"Speaker 2", "Agreed."}));
    EXPECT_THAT(readText(recording.folder / "Transcript.md"), HasSubstr("- **Transcribed with:** ElevenLabs"));
    EXPECT_THAT(readText(recording.folder / "Transcript.txt"), HasSubstr("] Elinor Dashwood: Sounds good."));
    // The Drive copy follows the new transcript and still holds nothing else.
    expectDriveCopy(recording.folder, driveFolder, name + ".m4a");
    EXPECT_TRUE(entryNames(home().temporary()).empty());
}

}  // namespace
}  // namespace murmelode::test
