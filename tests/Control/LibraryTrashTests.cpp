/*
 * Checks when the controller agrees to move a recording to the trash. It must refuse while the
 * recording is starting, being captured, stopping or still being processed, and also when the
 * store does not know the id. Closed gates in the fakes hold a recording in one of these states
 * while moveToTrash is tried, and opening them lets it go on.
 */
#include "support/ControllerHarness.h"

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
