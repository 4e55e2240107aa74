// The decisions read from a real controller over fakes, through one recording's life.

#include "support/ControllerHarness.h"
#include "Views/Library/LibraryDecisions.h"
#include "Views/MenuBar/MenuBarDecisions.h"

using namespace murmelode;
using namespace murmelode::test;
using namespace murmelode::MenuBar;

namespace {

TEST_F(ControllerTest, MenuDecisionsFollowTheControllerThroughARecording) {
    auto earlier = writeReadyRecord("2025-03-01 10-00 Zoom Meeting");
    makeController();
    // Reads the controller afresh at each call, so every check sees the state of that moment.
    auto state = [&] { return MenuState::of(*controller); };
    EXPECT_EQ(statusLine(state()), "Ready to record");
    EXPECT_TRUE(sections(state(), true).recordOptions);

    // Keeps the recording in its starting phase until the gate is opened below.
    sessions.prepare = [](FakeCaptureSession& s) { s.startGate.close(); };
    controller->startRecording(RecordingSource::inPerson);
    run();
    EXPECT_EQ(statusLine(state()), "Starting…");
    auto starting = card(CardState::of(*controller));
    EXPECT_EQ(starting.title, "Starting…");
    EXPECT_FALSE(starting.controlsEnabled);
    EXPECT_FALSE(starting.microphoneRow);
    // The record being created is neither listed nor trashable (the Trash says why).
    auto rows = recentRows(store->recordings(), controller->activities.get());
    // The store already holds two records here, but the one being captured is left out of the
    // list.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, earlier.id);
    // The store lists the newest record first. The check on the next line guards against having
    // picked up the earlier one.
    auto created = store->recordings().front();
    ASSERT_NE(created.id, earlier.id);
    EXPECT_EQ(controller->trashRefusal(created.id), AppController::TrashRefusal::beingCaptured);
    EXPECT_FALSE(controller->moveToTrash(created.id));

    sessions.last()->startGate.open();
    run();
    // Muted before the card is read, because the card holds the decisions for the state it was
    // given.
    controller->toggleMicrophoneMute();
    auto live = card(CardState::of(*controller));
    EXPECT_EQ(live.title, "In-Person Meeting");
    EXPECT_TRUE(live.pulsingDot);
    // An in-person recording has no meeting sound, so its card goes without that meter.
    EXPECT_FALSE(live.meetingMeter);
    EXPECT_TRUE(live.microphoneRow);
    EXPECT_EQ(live.note, MuteNote::mutedHere);
    controller->togglePause();
    EXPECT_EQ(statusLine(state()), "Paused");
    EXPECT_EQ(card(CardState::of(*controller)).pauseLabel, "Resume");

    media->renderGate.close();
    controller->stopRecording();
    // Checked before run(), while the stop is still under way. After run() the status is ready
    // again although the render is held, and the saving shows only in the recording's row.
    EXPECT_EQ(statusLine(state()), "Saving…");
    EXPECT_FALSE(card(CardState::of(*controller)).controlsEnabled);
    run();
    EXPECT_EQ(statusLine(state()), "Ready to record");
    rows = recentRows(store->recordings(), controller->activities.get());
    // With the capture over, the new record joins the list and stands ahead of the earlier one.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, created.id);
    EXPECT_EQ(rows[0].secondLine, AppController::savingText);
    EXPECT_EQ(rows[0].indicator, RecentIndicator::spinner);

    // The message is set while no recording runs, so the banner here depends on the message and
    // not on a recording phase.
    controller->errorMessage.set("Recording was interrupted: gone");
    EXPECT_TRUE(sections(state(), true).errorBanner);
    finishEverything();
}

}  // namespace
