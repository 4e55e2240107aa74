#include "Async/Spawn.h"
#include "Control/DriveSync.h"
#include "support/ControllerHarness.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Phase = AppController::Phase;

TEST_F(ControllerTest, LibraryTrashRefusesTheRecordingBeingStartedOrCaptured) {
    makeController();
    // The closed gate keeps the session inside its start, so run() returns with the phase still at
    // starting.
    sessions.prepare = [](FakeCaptureSession& s) { s.startGate.close(); };
    controller->startRecording(RecordingSource::inPerson);
    run();
    ASSERT_EQ(controller->phase.get(), Phase::starting);
    ASSERT_EQ(store->recordings().size(), 1u);
    auto starting = store->recordings().front();
    EXPECT_TRUE(controller->isBeingCaptured(starting.id));
    EXPECT_FALSE(controller->moveToTrash(starting.id));

    sessions.last()->startGate.open();
    run();
    ASSERT_EQ(controller->phase.get(), Phase::recording);
    EXPECT_TRUE(controller->isBeingCaptured(starting.id));
    EXPECT_FALSE(controller->moveToTrash(starting.id));
    EXPECT_TRUE(store->recording(starting.id));
    run();
    EXPECT_THAT(trash->moved(), IsEmpty());

    // Stopped, it is saved normally: nothing was lost.
    controller->stopRecording();
    EXPECT_FALSE(controller->moveToTrash(starting.id));  // still stopping
    run();
    EXPECT_FALSE(controller->isBeingCaptured(starting.id));
    EXPECT_EQ(store->recording(starting.id)->state, ProcessingState::ready);
    EXPECT_THAT(trash->moved(), IsEmpty());
}

TEST_F(ControllerTest, LibraryTrashRefusesARecordingWithWorkRunningAndTrashesOneWithout) {
    auto earlier = writeReadyRecord("2025-03-01 10-00 Zoom Meeting");
    makeController();
    startRecording();
    auto id = controller->active.get()->id;
    // Holding the render separates two conditions: the phase is idle again and nothing is being
    // captured, yet an activity still belongs to the recording and must block the trash.
    media->renderGate.close();
    controller->stopRecording();
    run();
    ASSERT_EQ(controller->phase.get(), Phase::idle);
    ASSERT_TRUE(controller->activities.get().contains(id));
    EXPECT_FALSE(controller->isBeingCaptured(id));
    EXPECT_FALSE(controller->moveToTrash(id));
    EXPECT_TRUE(store->recording(id));

    // Another recording, with nothing running on it, goes while this one saves.
    EXPECT_TRUE(controller->moveToTrash(earlier.id));
    // The record leaves the store within the call, but the folder's move is only expected after
    // run().
    EXPECT_FALSE(store->recording(earlier.id));
    run();
    EXPECT_THAT(trash->moved(), ElementsAre(earlier.folder));

    media->renderGate.open();
    run();
    EXPECT_TRUE(controller->activities.get().empty());
    // Copied now because the store drops the record below, and its folder is needed for the
    // comparison.
    auto saved = *store->recording(id);
    EXPECT_TRUE(controller->moveToTrash(id));
    run();
    EXPECT_THAT(trash->moved(), ElementsAre(earlier.folder, saved.folder));
    // A recording the store no longer holds is refused.
    EXPECT_FALSE(controller->moveToTrash(id));
    EXPECT_FALSE(controller->moveToTrash(Uuid::generate()));
}

}  // namespace

namespace {

// A Trash press during a transcription: the recording leaves the library at once,
// the transcription is cancelled, and the folder moves only once it has ended.
// However the transcriber ends (noticing the cancel, failing, or finishing first),
// nothing is posted and no file of the recording is written.
TEST_F(ControllerTest, TrashDuringATranscriptionStopsItPostsNothingThenMoves) {
    struct Case {
        const char* name;
        bool notices;
        bool fails;
    };
    const Case cases[] = {
        {"the engine notices the cancel", true, false},
        {"the engine fails meanwhile", false, true},
        {"the engine finishes first", false, false},
    };
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    makeController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = writeReadyRecord(c.name);
        store->reload();
        notifier->posted.clear();
        transcriber->noticesCancellation = c.notices;
        transcriber->error =
            c.fails ? std::make_exception_ptr(std::runtime_error("The connection was reset.")) : nullptr;
        transcriber->gate.close();
        spawn(exec, controller->transcribe(r.id));
        run();
        ASSERT_EQ(transcriber->running, 1);
        ASSERT_EQ(controller->jobsRunning(r.id), 1u);
        const auto recordBefore = readFile(r.folder / "recording.json");
        const auto trashedBefore = trash->moved().size();

        EXPECT_FALSE(controller->trashRefusal(r.id).has_value());
        EXPECT_TRUE(controller->moveToTrash(r.id));
        EXPECT_FALSE(store->recording(r.id));
        EXPECT_TRUE(transcriber->tokens.back().isCancelled());
        run();
        EXPECT_EQ(trash->moved().size(), trashedBefore);  // still running: the folder stays

        transcriber->gate.open();
        run();
        EXPECT_EQ(transcriber->running, 0);
        EXPECT_EQ(controller->jobsRunning(r.id), 0u);
        ASSERT_EQ(trash->moved().size(), trashedBefore + 1);
        EXPECT_EQ(trash->moved().back(), r.folder);
        EXPECT_TRUE(notifier->posted.empty());
        EXPECT_EQ(readFile(r.folder / "recording.json"), recordBefore);
        EXPECT_FALSE(fs::exists(r.folder / "transcript.json"));
        EXPECT_TRUE(controller->activities.get().empty());
        EXPECT_TRUE(controller->transcribing.get().empty());
    }
    EXPECT_TRUE(fakeDrive->calls.empty());  // no copy follows a stopped transcription
}

// A Trash press during a Drive copy (its own, or the one after a transcription)
// stops the copy without recording a failure, then moves the folder.
TEST_F(ControllerTest, TrashDuringADriveCopyStopsItQuietlyThenMoves) {
    settings->driveSyncEnabled.set(true);
    drive = fakeDrive;
    fakeDrive->hold = true;
    makeController();
    for (bool afterTranscription : {false, true}) {
        SCOPED_TRACE(afterTranscription ? "after a transcription" : "a copy of its own");
        auto r = writeReadyRecord(afterTranscription ? "Transcribed" : "Copied");
        store->reload();
        notifier->posted.clear();
        const auto calls = fakeDrive->calls.size();
        spawn(exec, afterTranscription ? controller->transcribe(r.id) : controller->syncToDrive(r.id));
        run();
        ASSERT_EQ(fakeDrive->calls.size(), calls + 1);
        auto call = fakeDrive->calls.back();
        ASSERT_FALSE(call->finished);
        if (afterTranscription) notifier->posted.clear();  // "Transcript ready"
        const auto recordBefore = readFile(r.folder / "recording.json");

        EXPECT_TRUE(controller->moveToTrash(r.id));
        EXPECT_TRUE(call->cancellation.isCancelled());
        run();
        EXPECT_TRUE(call->finished);
        EXPECT_EQ(trash->moved().back(), r.folder);
        EXPECT_TRUE(notifier->posted.empty());
        EXPECT_EQ(readFile(r.folder / "recording.json"), recordBefore);
        EXPECT_TRUE(controller->activities.get().empty());
        EXPECT_EQ(controller->jobsRunning(r.id), 0u);
    }
}

// The real copy stopped half-way through a file: the partial file goes, the
// earlier copy stays whole, and nothing after it is copied. The source is a pipe,
// so the test decides when the copy's next piece arrives.
TEST(DriveCopyCancel, AStoppedCopyRemovesItsPartialFileAndKeepsTheEarlierCopy) {
    auto dir = fs::temp_directory_path() / ("murmelode-drive-cancel-" + Uuid::generate().string());
    fs::create_directories(dir / "Recording");
    fs::create_directories(dir / "Drive" / "Recording");
    const auto source = dir / "Recording" / "Meeting.m4a";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    std::ofstream(dir / "Recording" / "Transcript.md") << "# Later";
    std::ofstream(dir / "Drive" / "Recording" / "Meeting.m4a") << "earlier copy";

    DriveSync::Plan plan{dir / "Drive" / "Recording", {source, dir / "Recording" / "Transcript.md"}};
    CancellationToken token;
    std::exception_ptr outcome;
    std::thread copier([&] {
        try {
            DriveSync::copyFiles(plan, token);
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    auto partFiles = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(plan.destination))
            if (entry.path().extension() == ".part") found.push_back(entry.path());
        return found;
    };
    {
        std::ofstream writer(source, std::ios::binary);  // opens once the copy reads
        writer << std::string(4096, 'a') << std::flush;
        // The first piece has reached the partial file.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            auto parts = partFiles();
            if (parts.size() == 1 && fs::file_size(parts[0]) == 4096) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(partFiles().size(), 1u);
        token.cancel();
        writer << std::string(4096, 'b') << std::flush;
    }
    copier.join();
    ASSERT_TRUE(outcome);
    EXPECT_THROW(std::rethrow_exception(outcome), CancelledError);
    EXPECT_TRUE(partFiles().empty());
    std::ifstream kept(plan.destination / "Meeting.m4a");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier copy");
    EXPECT_FALSE(fs::exists(plan.destination / "Transcript.md"));
    fs::remove_all(dir);
}

}  // namespace
