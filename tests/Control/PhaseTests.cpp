/*
 * Tries every operation in every controller phase and checks that only the accepted pairs change
 * anything. Each case brings a fresh controller into a phase, takes a snapshot, performs one
 * operation and takes a second snapshot before the executor runs again, so the comparison sees
 * just what happened within the call. Three further tests stop the recording from inside an
 * observer, where the controller is called again in the middle of its own change, and check that
 * it does not carry on with the interrupted step.
 */
#include "support/ControllerHarness.h"

#include <gmock/gmock.h>

using namespace murmelode;
using namespace murmelode::test;

namespace {

using Phase = AppController::Phase;

enum class Operation { start, stop, discard, pause, mute, zoomEnd, engineFailure };

const char* name(Operation op) {
    switch (op) {
        case Operation::start: return "start";
        case Operation::stop: return "stop";
        case Operation::discard: return "discard";
        case Operation::pause: return "pause";
        case Operation::mute: return "mute";
        case Operation::zoomEnd: return "zoom end";
        case Operation::engineFailure: return "engine failure";
    }
    return "";
}

const char* name(Phase phase) {
    switch (phase) {
        case Phase::idle: return "idle";
        case Phase::starting: return "starting";
        case Phase::recording: return "recording";
        case Phase::stopping: return "stopping";
    }
    return "";
}

// What an operation may change, taken before and after.
struct Snapshot {
    Phase phase;
    bool paused;
    bool muted;
    std::optional<std::string> error;
    std::size_t sessions;
    std::size_t posts;
    std::size_t pausedCalls;
    std::size_t mutedCalls;
    int stopCalls;
    // Comparing all the fields means that a refused operation fails its test if it changes even
    // one of them, such as an extra session or notification.
    bool operator==(const Snapshot&) const = default;
};

class PhaseTest : public ControllerTest {
protected:
    // Stays null in the idle phase, where enter() returns before a session is made. snapshot()
    // then reports zero calls.
    std::shared_ptr<FakeCaptureSession> session;

    // Brings the controller into the phase, with a Zoom recording where one exists.
    void enter(Phase phase) {
        // The zoom end row expects a stop, so automatic stopping has to be on.
        settings->autoStopWhenZoomEnds.set(true);
        settings->zoomStartMode.set(ZoomStartMode::manual);
        makeController();
        if (phase == Phase::idle) return;
        // The gates are closed through prepare, which has to be set before startRecording() leads
        // to a session being made. A closed start gate holds the phase at starting.
        if (phase == Phase::starting) sessions.prepare = [](FakeCaptureSession& s) { s.startGate.close(); };
        // The start gate stays open here: the recording begins normally, and the stop requested
        // below then hangs at the stop gate.
        if (phase == Phase::stopping) sessions.prepare = [](FakeCaptureSession& s) { s.stopGate.close(); };
        controller->startRecording(RecordingSource::zoom);
        run();
        session = sessions.last();
        if (phase == Phase::stopping) {
            controller->stopRecording();
            run();
        }
        ASSERT_EQ(controller->phase.get(), phase);
    }

    Snapshot snapshot() const {
        return Snapshot{controller->phase.get(),
                        controller->isPaused.get(),
                        controller->isMicMuted.get(),
                        controller->errorMessage.get(),
                        sessions.made.size(),
                        notifier->posted.size(),
                        session ? session->pausedCalls.size() : 0,
                        session ? session->mutedCalls.size() : 0,
                        session ? session->stopCalls : 0};
    }

    void perform(Operation op) {
        switch (op) {
            case Operation::start: controller->startRecording(RecordingSource::systemAudio); break;
            case Operation::stop: controller->stopRecording(); break;
            case Operation::discard: controller->discardRecording(); break;
            case Operation::pause: controller->togglePause(); break;
            case Operation::mute: controller->toggleMicrophoneMute(); break;
            case Operation::zoomEnd: zoom->onMeetingEnded(); break;
            case Operation::engineFailure:
                // Without a session there is nothing that could fail, so the idle case does
                // nothing and passes as unchanged.
                if (session) session->reportFailure(std::make_exception_ptr(std::runtime_error("stream died")));
                break;
        }
    }
};

// Whether (phase, operation) is a transition the controller accepts.
bool accepted(Phase phase, Operation op) {
    // One operation is accepted in idle and six in recording. That makes 7 of the 28 cells; the
    // other 21 must leave the snapshot as it was.
    if (phase == Phase::idle) return op == Operation::start;
    if (phase == Phase::recording) return op != Operation::start;
    return false;
}

struct Cell {
    Phase phase;
    Operation op;
};

// Four phases times seven operations give 28 cells. A new phase or operation has to be added to
// these lists by hand, or it goes untested.
std::vector<Cell> everyCell() {
    std::vector<Cell> cells;
    for (auto phase : {Phase::idle, Phase::starting, Phase::recording, Phase::stopping})
        for (auto op : {Operation::start, Operation::stop, Operation::discard, Operation::pause, Operation::mute,
                        Operation::zoomEnd, Operation::engineFailure})
            cells.push_back({phase, op});
    return cells;
}

class PhaseTable : public PhaseTest, public ::testing::WithParamInterface<Cell> {};

TEST_P(PhaseTable, OnlyAcceptedTransitionsHappen) {
    auto [phase, op] = GetParam();
    enter(phase);
    auto before = snapshot();
    perform(op);
    // Taken without run() in between, so work the operation has only queued does not show yet.
    auto after = snapshot();
    if (!accepted(phase, op)) {
        EXPECT_EQ(after, before);
        return;
    }
    switch (op) {
        case Operation::start: EXPECT_EQ(after.phase, Phase::starting); break;
        case Operation::stop:
        case Operation::discard:
            EXPECT_EQ(after.phase, Phase::stopping);
            EXPECT_EQ(after.stopCalls, 0);  // the engine is stopped in a task
            break;
        case Operation::zoomEnd:
            EXPECT_EQ(after.phase, Phase::stopping);
            // The user did not ask for this stop, so exactly one notification is posted, already
            // within the call.
            EXPECT_EQ(after.posts, before.posts + 1);
            break;
        case Operation::engineFailure:
            EXPECT_EQ(after.phase, Phase::stopping);
            EXPECT_EQ(after.error, "Recording was interrupted: stream died");
            break;
        case Operation::pause:
            EXPECT_EQ(after.phase, Phase::recording);
            EXPECT_TRUE(after.paused);
            // Unlike a stop, a pause reaches the session within the call itself, exactly once.
            EXPECT_EQ(after.pausedCalls, before.pausedCalls + 1);
            break;
        case Operation::mute:
            EXPECT_EQ(after.phase, Phase::recording);
            EXPECT_TRUE(after.muted);
            EXPECT_EQ(after.mutedCalls, before.mutedCalls + 1);
            break;
    }
    run();
    // The stopping operations must get back to idle once their tasks have run. Pause and mute
    // leave the recording going, and a start goes on into it, so these three are left out.
    if (op != Operation::pause && op != Operation::mute && op != Operation::start)
        EXPECT_EQ(controller->phase.get(), Phase::idle);
}

INSTANTIATE_TEST_SUITE_P(EveryPhaseAndOperation, PhaseTable, ::testing::ValuesIn(everyCell()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                             // Test names may not contain spaces, so recording with engine failure
                             // becomes recording_engine_failure.
                             std::string n = std::string(name(info.param.phase)) + "_" + name(info.param.op);
                             for (auto& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

TEST_F(PhaseTest, ObserverStoppingInsideANotificationLeavesNoTickerRunning) {
    makeController();
    auto c = controller->phase.observe([this] {
        // This runs while the controller is still announcing the recording phase, so the stop
        // comes before the rest of the start is done. A ticker started after the announcement
        // would outlive the recording.
        if (controller->phase.get() == Phase::recording) controller->stopRecording();
    });
    controller->startRecording(RecordingSource::systemAudio);
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    EXPECT_FALSE(controller->tickerRunning());
    auto elapsed = controller->elapsed.get();
    // Five seconds of executor time would move elapsed if a ticker had been left behind.
    exec->advanceBy(5.0);
    EXPECT_EQ(controller->elapsed.get(), elapsed);
}

TEST_F(PhaseTest, ObserverStoppingOnZoomsMuteLeavesTheEngineUntouched) {
    settings->includeMicrophone.set(true);
    settings->followZoomMute.set(true);
    accessibility->trusted = true;
    makeController();
    auto c = controller->isMutedInZoom.observe([this] {
        if (controller->isMutedInZoom.get()) controller->stopRecording();
    });
    controller->startRecording(RecordingSource::zoom);
    run();
    auto s = sessions.last();
    // Zoom reports muted only once the recording runs, and the controller notices within the next
    // half second of executor time.
    zoomMute->answer = true;
    exec->advanceBy(0.5);
    run();
    EXPECT_EQ(controller->phase.get(), Phase::idle);
    // The observer has already stopped the recording when the controller would pass the mute on,
    // so the session must not receive it.
    EXPECT_TRUE(s->mutedCalls.empty());
    EXPECT_FALSE(controller->tickerRunning());
}

TEST_F(PhaseTest, ObserverStoppingOnPauseLeavesTheEngineUntouched) {
    makeController();
    controller->startRecording(RecordingSource::systemAudio);
    run();
    auto s = sessions.last();
    auto c = controller->isPaused.observe([this] { controller->stopRecording(); });
    controller->togglePause();
    // Checked before run(), while the stop is still under way. The pause that set it off must not
    // reach the session any more.
    EXPECT_EQ(controller->phase.get(), Phase::stopping);
    EXPECT_TRUE(s->pausedCalls.empty());
}

}  // namespace
