/*
 * Checks how Permissions turns probe answers into observable statuses, and when a request looks
 * again, opens a settings page or does both. Fakes take the place of the probes, the login item
 * and the workspace. The executor moves only when a test drives it, so a test can look at the
 * state between a call and its result. Slow probes run on another thread, which is why the probe
 * fake uses atomics and a lock. The application settings belong to the class and not to an object,
 * so the fixture sets them up and clears them for each test.
 */
#include "Control/Permissions.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"
#include "Control/LoginItem.h"
#include "Control/PermissionProbes.h"
#include "Control/Workspace.h"
#include "Core/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace murmelode {
namespace {

using Status = Permissions::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* microphonePane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr const char* accessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Answers set by the test; a probe can be held until released, and a probe can throw.
class FakeProbes : public PermissionProbes {
public:
    // Atomic because tests write these while a probe may be reading them on another thread.
    std::atomic<bool> microphone{false}, screen{false}, accessibility{false}, notifications{false}, speech{false};
    std::atomic<bool> accessibilityTurnsOn{false};
    std::atomic<bool> microphoneThrows{false};
    std::atomic<int> probeRounds{0}, enableCalls{0};

    bool microphoneAvailable() override {
        // This probe stands for the whole round: it alone counts, waits and throws. The round
        // counts in the tests therefore rely on it being asked once per round.
        ++probeRounds;
        // The wait comes before the answer is read, so a held probe returns what is set at the
        // time of its release, not what was set when it started.
        waitIfHeld();
        if (microphoneThrows) throw std::runtime_error("sound server broke");
        return microphone;
    }
    bool screenCaptureAvailable() override { return screen; }
    bool accessibilityEnabled() override { return accessibility; }
    bool notificationServerAvailable() override { return notifications; }
    void enableAccessibility() override {
        // Counts even when nothing gets turned on, so a test can tell a failed attempt from none.
        ++enableCalls;
        if (accessibilityTurnsOn) accessibility = true;
    }
    bool speechModelInstalled() override { return speech; }

    // The next probe round waits until release().
    void holdNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        // This is never set back, so one object can hold a single round; a later holdNext() would
        // not stop anything. A release that comes before the round starts waiting is not lost
        // either.
        released_ = true;
        cv_.notify_all();
    }

private:
    void waitIfHeld() {
        std::unique_lock lock(mutex_);
        if (!holdNext_) return;
        // The hold is used up by the round that takes it. A second round that starts meanwhile
        // passes straight through, which the test with a late older probe needs.
        holdNext_ = false;
        // Waiting gives up the mutex, so release() and other rounds can get in. The condition
        // guards against wake-ups without a release.
        cv_.wait(lock, [&] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holdNext_ = false;
    bool released_ = false;
};

// Plays the system's side of launch at login. With a failure set, setEnabled throws before it
// changes anything, so isEnabled goes on telling the old state.
class FakeLoginItem : public LoginItem {
public:
    bool enabled = false;
    std::optional<std::string> failure;
    bool isEnabled() override { return enabled; }
    void setEnabled(bool value) override {
        if (failure) throw std::runtime_error(*failure);
        enabled = value;
    }
};

class FakeWorkspace : public Workspace {
public:
    std::vector<std::string> opened;
    int newInstances = 0;
    bool failNewInstance = false;
    void openURL(const std::string& url) override { opened.push_back(url); }
    void openNewInstance() override {
        // Counted before the throw, so a failed start is still seen as an attempt.
        ++newInstances;
        if (failNewInstance) throw std::runtime_error("no program");
    }
};

// The shared pointer is taken by value so that it lives in the coroutine's frame across the wait.
// The flag is a bare pointer, so the caller's variable has to outlive the task.
Task<void> awaitRefreshed(std::shared_ptr<Permissions> permissions, bool* done) {
    co_await Permissions::refreshed(permissions);
    *done = true;
}

class PermissionsTest : public ::testing::Test {
protected:
    PermissionsTest() {
        Permissions::Application app;
        app.workspace = workspace;
        // Counts the request to quit, where the real program would end.
        app.requestTermination = [this] { ++terminations; };
        app.executor = executor;
        app.bundleIdentifier = "com.murmelode.Test";
        Permissions::configureApplication(app);
        // The fakes are ready here because members with initializers are built before the
        // constructor's body runs.
        permissions = std::make_shared<Permissions>(Permissions::Collaborators{probes, loginItem, executor});
    }
    ~PermissionsTest() override {
        // Tasks left waiting would keep what they hold.
        executor->runUntilIdle();
        // Comes after the queue is drained, as waiting tasks may still need the settings. It must
        // not be left out: the stored callback holds a pointer to this fixture, which is about to
        // go.
        Permissions::configureApplication({});
        Log::setSink(nullptr);
    }

    // Waits for one full refresh. A plain refresh() would not do for tests that need to know their
    // round has ended; the flag proves that the awaited one did.
    void refreshAndWait() {
        bool done = false;
        spawn(executor, awaitRefreshed(permissions, &done));
        ASSERT_TRUE(executor->runUntilIdle());
        ASSERT_TRUE(done);
    }
    // Runs what is queued, including probes on their way back, until nothing is left. Fails the
    // test if something is still outstanding.
    void settle() { ASSERT_TRUE(executor->runUntilIdle()); }

    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeProbes> probes = std::make_shared<FakeProbes>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<Permissions> permissions;
    int terminations = 0;
};

TEST_F(PermissionsTest, StartsNotAskedAndMapsEveryProbe) {
    // Not asked and denied are different states: the first lasts until a probe has answered, the
    // second is an answer.
    EXPECT_EQ(permissions->microphone(), Status::notAsked);
    EXPECT_EQ(permissions->screenRecording(), Status::notAsked);
    EXPECT_EQ(permissions->accessibility(), Status::notAsked);
    EXPECT_EQ(permissions->speechRecognition(), Status::notAsked);
    EXPECT_EQ(permissions->notifications(), Status::notAsked);
    EXPECT_FALSE(permissions->launchAtLogin());

    refreshAndWait();
    EXPECT_EQ(permissions->microphone(), Status::denied);
    EXPECT_EQ(permissions->screenRecording(), Status::denied);
    EXPECT_EQ(permissions->accessibility(), Status::denied);
    EXPECT_EQ(permissions->speechRecognition(), Status::denied);
    EXPECT_EQ(permissions->notifications(), Status::denied);

    // Each probe reaches its own property only.
    struct Case {
        // Pointers to members pair each answer with the property it should reach, so one loop can
        // check the full table.
        std::atomic<bool> FakeProbes::*answer;
        Observed<Status> Permissions::*property;
    };
    const std::vector<Case> cases{
        {&FakeProbes::microphone, &Permissions::microphone},
        {&FakeProbes::screen, &Permissions::screenRecording},
        {&FakeProbes::accessibility, &Permissions::accessibility},
        {&FakeProbes::speech, &Permissions::speechRecognition},
        {&FakeProbes::notifications, &Permissions::notifications},
    };
    // Answers stay on from pass to pass. After i = 1 properties 0 and 1 must be granted and 2 to 4
    // still denied, so two probes wired to each other's property would fail in an early pass.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        (*probes).*(cases[i].answer) = true;
        refreshAndWait();
        for (std::size_t j = 0; j < cases.size(); ++j)
            EXPECT_EQ(((*permissions).*(cases[j].property))(), j <= i ? Status::granted : Status::denied)
                << "after granting " << i << ", property " << j;
    }
    loginItem->enabled = true;
    // No settle() follows on purpose: the login item must have been read when refresh() returns.
    permissions->refresh();
    EXPECT_TRUE(permissions->launchAtLogin()) << "read at once";
}

TEST_F(PermissionsTest, RefreshReadsFilesAtOnceAndServicesOffTheMainThread) {
    probes->speech = true;
    probes->microphone = true;
    loginItem->enabled = true;
    // Speech model and login item are read within the call. The microphone is asked elsewhere, and
    // its answer lands only when the executor runs.
    permissions->refresh();
    EXPECT_EQ(permissions->speechRecognition(), Status::granted);
    EXPECT_TRUE(permissions->launchAtLogin());
    EXPECT_EQ(permissions->microphone(), Status::notAsked) << "the probe has not come back yet";
    settle();
    EXPECT_EQ(permissions->microphone(), Status::granted);
    EXPECT_EQ(permissions->screenRecording(), Status::denied);
}

TEST_F(PermissionsTest, OnlyChangesNotify) {
    int changes = 0;
    auto a = permissions->microphone.observe([&] { ++changes; });
    auto b = permissions->notifications.observe([&] { ++changes; });
    auto c = permissions->speechRecognition.observe([&] { ++changes; });
    refreshAndWait();
    // Going from not asked to denied is one change for each of the three observed properties. The
    // second refresh finds the same answers and adds none, and turning notifications on later adds
    // one, which makes 4.
    EXPECT_EQ(changes, 3);
    refreshAndWait();
    EXPECT_EQ(changes, 3);
    probes->notifications = true;
    refreshAndWait();
    EXPECT_EQ(changes, 4);
}

TEST_F(PermissionsTest, RefreshesDuringAProbeMakeOneMoreProbe) {
    // The executor has not run yet, so all three calls land before the probe begins and one round
    // serves them.
    for (int i = 0; i < 3; ++i) permissions->refresh();
    settle();
    EXPECT_EQ(probes->probeRounds.load(), 1) << "refreshes before the probe began share it";

    probes->holdNext();
    permissions->refresh();
    // False means that work is still outstanding when the time is up. This also gives the round
    // time to start and to reach its wait, so the next refreshes really come during it.
    ASSERT_FALSE(executor->runUntilIdle(0.3)) << "the probe is held";
    for (int i = 0; i < 5; ++i) permissions->refresh();
    probes->release();
    settle();
    // Round 1 came from the start and round 2 was held. The five calls during it ask for fresher
    // answers than it may bring, so they share round 3.
    EXPECT_EQ(probes->probeRounds.load(), 3) << "one more for all that came during it";
    permissions->refresh();
    settle();
    EXPECT_EQ(probes->probeRounds.load(), 4);
}

TEST_F(PermissionsTest, AnOlderProbeComingBackLateChangesNothing) {
    probes->holdNext();
    bool firstDone = false, secondDone = false;
    spawn(executor, awaitRefreshed(permissions, &firstDone));
    ASSERT_FALSE(executor->runUntilIdle(0.3)) << "the first probe is held";
    probes->microphone = true;
    // This second round overtakes the first, since the hold is already used up, and reads the
    // microphone as available.
    spawn(executor, awaitRefreshed(permissions, &secondDone));
    // The result is left unchecked because the first round is still held, so the executor cannot
    // become idle here.
    executor->runUntilIdle(0.3);
    ASSERT_TRUE(secondDone);
    EXPECT_EQ(permissions->microphone(), Status::granted);

    probes->microphone = false;  // what the held probe will now read
    probes->release();
    settle();
    EXPECT_TRUE(firstDone);
    // The held probe answered with no microphone, but it began before the round that has already
    // been applied. Taking its answer would put an older view over a newer one. Its waiter is
    // still told that it is done.
    EXPECT_EQ(permissions->microphone(), Status::granted);
}

TEST_F(PermissionsTest, AProbeThatFailsCountsAsDenied) {
    // The answer is set to available as well, so that denied can only come from the exception. The
    // screen answer shows that one failing probe does not spoil the others.
    probes->microphone = true;
    probes->microphoneThrows = true;
    probes->screen = true;
    refreshAndWait();
    EXPECT_EQ(permissions->microphone(), Status::denied);
    EXPECT_EQ(permissions->screenRecording(), Status::granted);
}

// Walks one object through three states: not asked, denied and granted. The order matters, as each
// step starts from the status that the step before has left.
TEST_F(PermissionsTest, RequestMicrophoneLooksAgainFirstThenOpensTheSettings) {
    // First request, nothing usable: look, then open the settings.
    permissions->requestMicrophone();
    settle();
    EXPECT_EQ(permissions->microphone(), Status::denied);
    EXPECT_THAT(workspace->opened, ElementsAre(microphonePane));

    // Later requests open the settings without looking.
    const int rounds = probes->probeRounds;
    // The microphone now works, but the stored status is still denied. The request goes by the
    // stored one, so the round count stays and the page opens again.
    probes->microphone = true;
    permissions->requestMicrophone();
    settle();
    EXPECT_EQ(probes->probeRounds.load(), rounds);
    EXPECT_THAT(workspace->opened, ElementsAre(microphonePane, microphonePane));

    // Already granted: the settings again, as there is nothing to ask.
    refreshAndWait();
    ASSERT_EQ(permissions->microphone(), Status::granted);
    permissions->requestMicrophone();
    settle();
    EXPECT_EQ(workspace->opened.size(), 3u);
}

// The other outcome of a first request: the look finds a microphone, so there is no reason to send
// the user to the settings.
TEST_F(PermissionsTest, FirstMicrophoneRequestWithAMicrophoneOpensNothing) {
    probes->microphone = true;
    permissions->requestMicrophone();
    settle();
    EXPECT_EQ(permissions->microphone(), Status::granted);
    EXPECT_THAT(workspace->opened, IsEmpty());
}

TEST_F(PermissionsTest, RequestAccessibilityTurnsItOnOrOpensTheSettings) {
    struct Case {
        bool turnsOn;
        std::vector<std::string> opened;
        Status after;
    };
    for (const auto& c : {Case{true, {}, Status::granted}, Case{false, {accessibilityPane}, Status::denied}}) {
        SCOPED_TRACE(c.turnsOn);
        // The pass before may have turned it on in the fake, so it has to be reset for each case.
        probes->accessibility = false;
        probes->accessibilityTurnsOn = c.turnsOn;
        workspace->opened.clear();
        // The counter runs on through both passes, so the test compares with its value before the
        // request.
        const int calls = probes->enableCalls;
        // One attempt to turn it on comes first. If that does not help, the settings page opens,
        // and the status is read again in both cases.
        permissions->requestAccessibility();
        settle();
        EXPECT_EQ(probes->enableCalls.load(), calls + 1);
        EXPECT_EQ(workspace->opened, c.opened);
        EXPECT_EQ(permissions->accessibility(), c.after) << "refreshed afterwards";
    }
}

TEST_F(PermissionsTest, RequestScreenRecordingLooksAgainThenOpensTheSettingsWhenStillOff) {
    const std::string screenPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    struct Case {
        bool available;
        std::vector<std::string> opened;
        Status after;
    };
    // The last case repeats the first to show that a denied status is looked at again. This
    // differs from the microphone, where a request after a denial goes straight to the settings.
    for (const auto& c : {Case{true, {}, Status::granted}, Case{false, {screenPane}, Status::denied},
                          Case{true, {}, Status::granted}}) {
        SCOPED_TRACE(c.available);
        probes->screen = c.available;
        workspace->opened.clear();
        const int rounds = probes->probeRounds;
        permissions->requestScreenRecording();
        EXPECT_THAT(workspace->opened, IsEmpty()) << "the answer comes first";
        settle();
        // Tests for more rounds and not for exactly one, so extra probing would not break it.
        EXPECT_GT(probes->probeRounds.load(), rounds);
        EXPECT_EQ(workspace->opened, c.opened);
        EXPECT_EQ(permissions->screenRecording(), c.after);
    }

    // Without probes nothing can be asked: the settings page, unless already granted.
    auto standIn = std::make_shared<Permissions>();
    // The page still ends up in the fake workspace, because that comes from the shared application
    // settings and not from the object's collaborators.
    workspace->opened.clear();
    standIn->requestScreenRecording();
    settle();
    EXPECT_THAT(workspace->opened, ElementsAre(screenPane));
}

TEST_F(PermissionsTest, SpeechAndNotificationRequestsLookFirstThenOpenTheirPages) {
    // The first request only looks. Even a denial opens nothing here, while the first microphone
    // request does open its page after one.
    permissions->requestSpeechRecognition();
    permissions->requestNotifications();
    settle();
    EXPECT_EQ(permissions->speechRecognition(), Status::denied);
    EXPECT_EQ(permissions->notifications(), Status::denied);
    EXPECT_THAT(workspace->opened, IsEmpty());

    // Both are denied by now, so the pages open within the calls. No settle() is needed before the
    // check, and the order of the pages is the order of the calls.
    permissions->requestSpeechRecognition();
    permissions->requestNotifications();
    EXPECT_THAT(
        workspace->opened,
        ElementsAre("x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition",
                    "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.murmelode.Test"));

    // Without an application identifier there is no notification page to open.
    Permissions::Application app;
    app.workspace = workspace;
    app.bundleIdentifier = "";
    // Replaces all the settings, not just the identifier, so the workspace has to be given again
    // for an opened page to be seen. The count staying at 2 then shows that none was.
    Permissions::configureApplication(app);
    permissions->requestNotifications();
    EXPECT_EQ(workspace->opened.size(), 2u);
}

TEST_F(PermissionsTest, LaunchAtLoginFollowsTheItemAndLogsAFailure) {
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    permissions->setLaunchAtLogin(true);
    EXPECT_TRUE(permissions->launchAtLogin());
    EXPECT_THAT(lines, IsEmpty());

    // The text of the exception becomes the end of the log line, so it must reach the log
    // unchanged.
    loginItem->failure = "disk full";
    // The change throws and the item stays on. Permissions logs this and reads the item again, so
    // the property shows the real state and not the one that was asked for.
    permissions->setLaunchAtLogin(false);
    EXPECT_TRUE(permissions->launchAtLogin()) << "the refresh shows what the system holds";
    EXPECT_THAT(lines, ElementsAre("Murmelode: launch at login failed: disk full"));
}

TEST_F(PermissionsTest, PrivacyPaneLinks) {
    // An empty name still makes a valid link, to the page with nothing after the question mark.
    // The name with spaces makes none, so three calls open two pages and the bad one is dropped
    // without an exception.
    Permissions::openPrivacyPane("");
    Permissions::openPrivacyPane("Privacy_ScreenCapture");
    Permissions::openPrivacyPane("not a link");
    EXPECT_THAT(workspace->opened, ElementsAre("x-apple.systempreferences:com.apple.preference.security?",
                                               "x-apple.systempreferences:com.apple.preference.security?"
                                               "Privacy_ScreenCapture"));
    // No link can be made from an empty identifier or from one with a space, and the result says
    // so by being empty.
    EXPECT_EQ(Permissions::notificationSettingsLink(""), std::nullopt);
    EXPECT_EQ(Permissions::notificationSettingsLink("com.example.A b"), std::nullopt);
}

TEST_F(PermissionsTest, RelaunchQuitsAfterAThirdOfASecondEvenWhenTheNewInstanceFails) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        // The counters belong to the fixture and both passes share it, so they start again from
        // zero.
        terminations = 0;
        workspace->newInstances = 0;
        workspace->failNewInstance = fail;
        Permissions::relaunch();
        EXPECT_EQ(workspace->newInstances, 1);
        // Pins the delay between two points of simulated time: nothing at 0.29 seconds, and
        // exactly one request to quit by 0.31. No real time passes.
        executor->advanceBy(0.29);
        EXPECT_EQ(terminations, 0);
        executor->advanceBy(0.02);
        // Holds in the failing pass too, so an exception from the new instance must neither leave
        // relaunch() nor cancel the quit.
        EXPECT_EQ(terminations, 1);
    }
}

// An object made without collaborators has nothing to ask. A refresh must cope with that and leave
// the first values, not turn them into denied.
TEST_F(PermissionsTest, AStandInReadsNothing) {
    auto standIn = std::make_shared<Permissions>();
    standIn->refresh();
    settle();
    EXPECT_EQ(standIn->microphone(), Status::notAsked);
    EXPECT_EQ(standIn->speechRecognition(), Status::notAsked);
    EXPECT_FALSE(standIn->launchAtLogin());
}

TEST_F(PermissionsTest, APermissionsObjectGoneDuringAProbeIsKeptUntilItEnds) {
    probes->microphone = true;
    permissions->refresh();
    // Taken before the reset, and weak so that it does not keep the object alive itself. After the
    // reset only the running refresh can own it.
    std::weak_ptr<Permissions> weak = permissions;
    permissions.reset();
    EXPECT_FALSE(weak.expired()) << "the probe holds it";
    settle();
    // Once the round has ended, the last owner must be gone. If this fails, some task or callback
    // still holds the object.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace murmelode
