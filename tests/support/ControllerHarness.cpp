/*
 * Builds and tears down the fixture in which controller tests run: a scratch folder, real
 * settings, store, monitor and prompt over fakes, and one virtual clock behind every time they
 * read. The constructor prepares the collaborators but no controller, so a test can still change
 * fakes or write records before calling makeController. From then on work moves only when the
 * executor is run, and gates in the fakes decide how far it gets. The remaining helpers write and
 * read the library folder directly, bypassing the store.
 */
#include "support/ControllerHarness.h"

#include <cstdlib>
#include <sstream>

namespace murmelode::test {

ControllerTest::ControllerTest() {
    // mkdtemp replaces the X's in place, so `tmpl` holds the real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "murmelode-control-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    library = dir / "Library";
    temporaryDirectory = dir / "tmp";
    fs::create_directories(temporaryDirectory);

    // This environment is shared beyond the fixture and its clock captures `this`, so the
    // destructor has to reset it.
    Formatters::setEnvironment(FormatterEnvironment{"en_US", "UTC", [this] { return now(); }});
    settings = std::make_shared<AppSettings>(
        AppSettings::Collaborators{defaults, secrets, UserFolders{dir / "home", dir / "Documents"}, "svc"});
    settings->saveFolderPath.set(library.string());
    // Finalizing tests look at finalizing alone; transcription tests turn it on.
    settings->autoTranscribe.set(false);
    driveRoot = dir / "Drive";
    settings->driveRootPath.set(driveRoot.string());
    store = std::make_shared<RecordingStore>(
        settings, trash, [this] { return now(); }, exec);
    zoom = ZoomMonitor::create(evidence, exec);
    prompt = ZoomPrompt::create(presenter, exec);
    pointer->screenList = {{1, 0, 0, 1920, 1080}};
    pointer->pointer = PointerLocation::Point{100, 100};
}

// Held work is drained while the controller and fakes still exist. Owner permissions are put back
// on the top folder in case a test took them away, since removal would otherwise fail; the error
// codes keep the destructor from throwing.
ControllerTest::~ControllerTest() {
    finishEverything();
    controller.reset();
    Formatters::setEnvironment(std::nullopt);
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

void ControllerTest::makeController() {
    AppController::Collaborators c;
    c.settings = settings;
    c.store = store;
    c.zoom = zoom;
    c.permissions = permissions;
    c.makeCaptureSession = sessions.factory();
    c.media = media;
    c.zoomMute = zoomMute;
    c.notifier = notifier;
    c.prompt = prompt;
    c.accessibility = accessibility;
    c.pointer = pointer;
    c.makeTranscriber = makeTranscriber;
    c.temporaryDirectory = temporaryDirectory;
    c.drive = drive;
    c.now = [this] { return now(); };
    c.executor = exec;
    controller = AppController::create(std::move(c));
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void ControllerTest::startRecording(RecordingSource source) {
    controller->startRecording(source);
    run();
    ASSERT_EQ(controller->phase.get(), AppController::Phase::recording);
}

// One pass isn't enough: resumed work may create another session or Drive call, whose own gate can
// be closed and which openAll could not have reached before. The fixed count keeps work that never
// settles from looping forever here.
void ControllerTest::finishEverything() {
    for (int i = 0; i < 10; ++i) {
        sessions.openAll();
        media->renderGate.open();
        transcriber->gate.open();
        fakeDrive->openAll();
        exec->runUntilIdle();
    }
}

// With the executor at 90 and no skew this gives 09:07:00 UTC. Changing `skew` moves the wall
// clock without making any executor timer due.
Date ControllerTest::now() const {
    auto seconds = std::chrono::duration<double>(exec->now() + skew);
    return std::chrono::system_clock::from_time_t(startTime) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds);
}

Recording ControllerTest::writeRecord(const std::string& folderName, ProcessingState state, bool hasVideo,
                                      const std::vector<std::string>& sourceFiles, Date startedAt) {
    Recording r;
    r.id = Uuid::generate();
    r.title = folderName;
    r.source = RecordingSource::zoom;
    // A default Date stands for "not given" and becomes one hour before the start time, 08:05:30
    // UTC.
    r.startedAt = startedAt == Date{} ? Date{std::chrono::system_clock::from_time_t(startTime - 3600)} : startedAt;
    r.state = state;
    r.hasVideo = hasVideo;
    // What the stop of the earlier run may or may not have written.
    r.hasMeetingTrack = true;
    r.hasMicrophoneTrack = true;
    r.folder = library / folderName;
    fs::create_directories(r.folder / "Source");
    for (const auto& name : sourceFiles) touch(r.folder / "Source" / name);
    std::ofstream(r.folder / "recording.json") << encodeRecording(r);
    return r;
}

Recording ControllerTest::writeReadyRecord(const std::string& folderName, Date startedAt) {
    Recording r =
        writeRecord(folderName, ProcessingState::ready, false, {"meeting-audio.m4a", "microphone.m4a"}, startedAt);
    r.mediaFileName = folderName + ".m4a";
    r.duration = 754;
    touch(r.folder / *r.mediaFileName);
    // Replaces the file writeRecord has just written, which lacks the media name and duration.
    std::ofstream(r.folder / "recording.json") << encodeRecording(r);
    return r;
}

std::string ControllerTest::readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ControllerTest::touch(const fs::path& file) { std::ofstream(file) << "x"; }

std::vector<std::string> ControllerTest::libraryEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code overloads turn a library folder that doesn't exist yet into an empty list
    // instead of an exception.
    for (auto it = fs::directory_iterator(library, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives none both when the file can't be opened and when its text doesn't decode. The folder comes
// from the argument, not from the JSON.
std::optional<Recording> ControllerTest::recordOnDisk(const Recording& recording) const {
    std::ifstream in(recording.folder / "recording.json");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto decoded = decodeRecording(text.str());
    if (decoded) decoded->folder = recording.folder;
    return decoded;
}

}  // namespace murmelode::test
