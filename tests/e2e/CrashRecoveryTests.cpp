// An earlier run that ended without saving: the program killed 25 s into a
// recording, and library folders left behind in states a crash can leave. The
// next run's start-up takes each up again and never leaves one processing.

#include "Core/AtomicFile.h"
#include "Core/Uuid.h"
#include "Media/MediaTestFiles.h"
#include "e2e/ProgramFixture.h"

#include <gmock/gmock.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <thread>

namespace murmelode::test {

namespace fs = std::filesystem;
using Phase = AppController::Phase;

namespace {

// Seconds of recording before the kill; also the base of the upper limit for the recovered file's
// length.
constexpr double killAfter = 25;

// The waiting test reads the marker as soon as it exists, so the file must appear with its whole
// text already in it.
void writeMarker(const fs::path& marker, const std::string& text) { writeFileAtomically(marker, text); }

// The settings of the crash test's runs, written to the defaults file.
void prepareSettings(AppSettings& s) {
    // With manual start and no automatic stop, only startRecording begins the recording and only
    // the kill ends it.
    s.zoomStartMode.set(ZoomStartMode::manual);
    s.autoStopWhenZoomEnds.set(false);
    // Audio capture is why the test expects a file ending in .m4a and no video.
    s.captureFormat.set(CaptureFormat::audio);
    s.audioQuality.set(AudioQuality::standard);
    // Makes the run write a second track, microphone.m4a, which the test looks for after the kill.
    s.includeMicrophone.set(true);
    s.microphoneID.set("");
    s.followZoomMute.set(false);
    s.autoTranscribe.set(false);
    s.driveSyncEnabled.set(false);
}

}  // namespace

// The program of the first run: starts a Zoom recording, says so in the marker
// file ("recording <id>", or "failed <why>"), and records until it is killed.
int recordChildMain(const std::string& marker) {
    // One loop serves as main executor and as the controller's executor, so it has to be installed
    // before the controller is created.
    auto loop = std::make_shared<RunLoop>();
    setMainExecutor(loop);
    WiringOptions options;
    options.executor = loop;
    options.notifier = std::make_shared<FakeNotifier>();
    options.presenter = std::make_shared<FakeZoomPromptPresenter>();
    options.keyService = e2eKeyService;
    auto controller = AppController::create(linuxCollaborators(options));
    controller->startRecording(RecordingSource::zoom);
    // Gives up after 20 s with the phase still at starting, which the next check reports as a
    // failure. The parent waits 30 s, long enough to read that reason.
    loop->runUntil([&] { return controller->phase.get() != Phase::starting; }, 20);
    if (controller->phase.get() != Phase::recording) {
        writeMarker(marker, "failed " + controller->errorMessage.get().value_or("the start did not finish"));
        return 2;
    }
    writeMarker(marker, "recording " + controller->active.get()->id.string());
    // Keeps the loop turning so that work queued on it still runs; there is no way out but the
    // kill.
    for (;;) loop->runFor(3600);
}

namespace {

// Adds the library's location and a maker of leftover folders to the program fixture. leaveFolder
// writes straight to disk and is called before start(), so that start-up finds the folders there.
class CrashRecoveryTest : public ProgramFixture {
protected:
    fs::path library() const { return folder.path() / "home" / "Documents" / "Murmelode"; }

    // A folder an earlier run left: its record in state recording, and the given
    // meeting track bytes (none: no track file).
    Recording leaveFolder(const std::string& name, const std::optional<std::string>& meetingTrack) {
        Recording r;
        r.id = Uuid::generate();
        r.title = "Zoom Meeting \u2013 " + name;
        r.source = RecordingSource::zoom;
        r.startedAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        r.state = ProcessingState::recording;
        r.folder = library() / name;
        // Creates the missing parents too, the library itself among them, since no run has made
        // them yet. Source exists even when no track is put in it.
        fs::create_directories(r.folder / "Source");
        writeFileAtomically(r.folder / "recording.json", RecordingStore::encode(r));
        if (meetingTrack) murmelode::testing::writeBytes(r.folder / "Source" / "meeting-audio.m4a", *meetingTrack);
        return r;
    }
};

// Runs this test program a second time as the recorder, kills it while two voices play, checks
// what lies on disk, then starts the program in this process and checks the repaired recording.
TEST_F(CrashRecoveryTest, RecordingKilledMidwayIsSavedByTheNextStartUp) {
    const auto media = folder.path() / "media";
    fs::create_directories(media);
    // The sentence is repeated 10 times so that the voice outlasts the 25 s; the check before the
    // kill fails if it does not.
    const auto meetingVoice = makeSpeech(
        media, "meeting", "en-us", "Let us go through the budget line by line before the end of the quarter.", 10);
    const auto userVoice = makeSpeech(media, "user", "en-us+f3", "I have a question about the second item.", 14);
    // The player is copied so that its process runs from a file named zoom.
    const auto zoomProgram = copyProgram("paplay", media, "zoom");
    ASSERT_EQ(run({"pactl", "set-default-sink", "spk"}), 0);
    ASSERT_EQ(run({"pactl", "set-default-source", "virtmic"}), 0);
    prepareSettings(settings());
    quit();  // the settings are on disk for the child

    ChildProcess zoom(playCommand(zoomProgram, meetingVoice, "spk"));
    ChildProcess user(playCommand("/usr/bin/paplay", userVoice, "mic"));
    // The first run starts only once the sound server lists the stream, so the meeting is audible
    // from the beginning.
    ASSERT_TRUE(waitUntil([&] { return hasPlaybackStream(zoom.pid()); }, std::chrono::seconds(5)));

    const auto marker = folder.path() / "marker";
    // The link names the running test executable. The child inherits this process's environment,
    // and with it the home folder and the settings just written.
    ChildProcess first({fs::read_symlink("/proc/self/exe").string(), "--record-child", marker.string()});
    // Also stops when the child exits, so an early end does not cost the full 30 s; the next
    // assertion tells the two cases apart.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker) || first.exited(); }, std::chrono::seconds(30)))
        << "the first run never started recording";
    ASSERT_TRUE(fs::exists(marker)) << "the first run ended by itself";
    const auto said = readText(marker);
    // rfind with position 0 tests for a prefix. "recording " has 10 characters, so substr(10) is
    // the id alone.
    ASSERT_EQ(said.rfind("recording ", 0), 0u) << said;
    const auto id = Uuid::parse(said.substr(10));
    ASSERT_TRUE(id) << said;

    std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
    ASSERT_FALSE(first.exited()) << "the first run ended by itself";
    EXPECT_FALSE(zoom.exited()) << "Zoom must speak until the kill";
    // SIGKILL cannot be caught, so the child gets no chance to finish its files. kill() also waits
    // for its end, so nothing writes to the folder during the checks below.
    const int status = first.kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    zoom.kill(SIGKILL);
    user.kill(SIGKILL);

    // What the first run left: a folder still recording, both tracks unfinished.
    auto folders = entryNames(library());
    ASSERT_EQ(folders.size(), 1u);
    const auto recordingFolder = library() / folders[0];
    EXPECT_EQ(readJson(recordingFolder / "recording.json").at("state"), "recording");
    EXPECT_THAT(entryNames(recordingFolder / "Source"), ::testing::ElementsAre("meeting-audio.m4a", "microphone.m4a"));

    // The second run.
    start();
    // Waits for both the record and the controller, as the record may settle before the controller
    // has finished. A record not loaded yet counts as not done.
    ASSERT_TRUE(runUntil(
        [&] {
            auto r = record(*id);
            return r && r->state != ProcessingState::processing && !controller->isProcessing.get();
        },
        60));
    const auto recovered = *record(*id);
    EXPECT_EQ(recovered.state, ProcessingState::ready) << recovered.lastError.value_or("");
    EXPECT_TRUE(recovered.hasMeetingTrack);
    EXPECT_TRUE(recovered.hasMicrophoneTrack);
    EXPECT_FALSE(recovered.hasVideo);
    const auto onDisk = readJson(recordingFolder / "recording.json");
    EXPECT_EQ(onDisk.at("state"), "ready");
    ASSERT_TRUE(onDisk.contains("mediaFileName"));
    const auto finalMedia = recordingFolder / onDisk.at("mediaFileName").get<std::string>();
    EXPECT_EQ(finalMedia.filename(), folders[0] + ".m4a");

    // At least the first 14 s survived, with the meeting in them.
    const auto audio = murmelode::testing::decodeAudio(finalMedia);
    // Of 25 s up to 11 may be lost with the unfinished end; the limit of 26 s would catch a wrong,
    // stretched duration.
    EXPECT_GE(audio.seconds(), 14.0);
    EXPECT_LE(audio.seconds(), killAfter + 1);
    EXPECT_GE(recovered.duration, 14.0);
    // The span from 1 to 13 s lies within the 14 s required above, so a file of the right length
    // but full of silence fails.
    EXPECT_GT(rmsLevel(finalMedia, 1, 13), 0.01);
    EXPECT_THAT(notifier->titles(), ::testing::Contains("Recording saved"));
}

TEST_F(CrashRecoveryTest, FoldersLeftWithoutUsableAudioEndFailedWithTheirReason) {
    struct Case {
        const char* name;
        std::optional<std::string> meetingTrack;
        const char* lastError;
    };
    // No track at all means nothing was recorded; a track that cannot be read means the recording
    // was interrupted. Each ends failed, but with its own text.
    const Case cases[] = {
        {"2025-01-02 10-00 Zoom Meeting", std::nullopt, AppController::noAudioText},
        {"2025-01-02 11-00 Zoom Meeting", std::string("this is no MPEG-4 file"), AppController::interruptedText},
    };
    // Both folders are in place before the single start-up, so one bad folder must not keep the
    // other from being handled.
    std::vector<Recording> left;
    for (const auto& c : cases) left.push_back(leaveFolder(c.name, c.meetingTrack));

    start();
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& r : left)
                if (!record(r.id) || record(r.id)->state == ProcessingState::processing) return false;
            return !controller->isProcessing.get();
        },
        30));
    for (std::size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto onDisk = readJson(left[i].folder / "recording.json");
        EXPECT_EQ(onDisk.at("state"), "failed");
        EXPECT_EQ(onDisk.value("lastError", ""), cases[i].lastError);
        // True for the unreadable file as well: the flag tells that a track file was there, not
        // that it could be used.
        EXPECT_EQ(onDisk.at("hasMeetingTrack"), cases[i].meetingTrack.has_value());
        EXPECT_FALSE(onDisk.contains("mediaFileName"));
        EXPECT_EQ(record(left[i].id)->state, ProcessingState::failed);
    }
    // Exactly one notification per folder, in either order.
    EXPECT_THAT(notifier->titles(), ::testing::UnorderedElementsAre("Nothing was recorded", "Couldn't save recording"));
}

}  // namespace
}  // namespace murmelode::test
