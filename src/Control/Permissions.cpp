/*
 * Turns probe results into observable permission states, and user requests into a fresh look or a
 * settings page. Quick checks run in place, while the service probes go off the main thread as one
 * batch whose answers come back through apply(). The request methods either re-read the states and
 * open a page if the answer is still no, or open the page directly. Links, pages and relaunching
 * work from a process-wide application record, which is copied out under a mutex.
 */
#include "Control/Permissions.h"

#include "Async/OffMain.h"
#include "Async/Spawn.h"
#include "BuildInfo.h"
#include "Control/LoginItem.h"
#include "Control/PermissionProbes.h"
#include "Control/Workspace.h"
#include "Core/Log.h"

#include <exception>
#include <mutex>
#include <utility>

namespace murmelode {

namespace {

std::mutex& applicationMutex() {
    static std::mutex m;
    return m;
}
Permissions::Application& applicationSlot() {
    // Never deleted, so calls made while static objects are being destroyed still find it.
    static auto* application = new Permissions::Application();
    return *application;
}
// Returns a copy, so callers run the workspace and the quit request with the mutex released.
Permissions::Application application() {
    std::lock_guard lock(applicationMutex());
    return applicationSlot();
}

Permissions::Status grantedWhen(bool yes) { return yes ? Permissions::Status::granted : Permissions::Status::denied; }

// Characters a link may hold as they are.
bool isLinkText(std::string_view text) {
    // An empty text passes, since no character fails. A space, a '#' or a non-ASCII byte makes the
    // whole text fail.
    for (unsigned char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum) continue;
        if (std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

// A probe that throws counts as "no", so one failure does not cost the other answers of the same
// batch.
template <typename F>
bool answer(F&& probe) {
    try {
        return probe();
    } catch (...) {
        return false;
    }
}

}  // namespace

// Leaves executor_ null too. Every path that spawns a task tests probes_ first, so the null
// executor is never used.
Permissions::Permissions() = default;

Permissions::Permissions(Collaborators c)
    : probes_(std::move(c.probes)), loginItem_(std::move(c.loginItem)), executor_(std::move(c.executor)) {
    if (!executor_) executor_ = mainExecutor();
}

Permissions::~Permissions() = default;

void Permissions::refreshQuickStates() {
    if (probes_) speechRecognition.set(grantedWhen(answer([&] { return probes_->speechModelInstalled(); })));
    if (loginItem_) launchAtLogin.set(answer([&] { return loginItem_->isEnabled(); }));
}

void Permissions::refresh() {
    refreshQuickStates();
    // Null when no shared_ptr owns this object; the quick states above are already updated by
    // then.
    auto self = weak_from_this().lock();
    if (!self || !probes_) return;
    // One probe at a time; refreshes that come meanwhile make one more.
    if (refreshing_) {
        // A flag, not a count: three refreshes during one probe lead to a single further round.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    spawn(executor_, refreshLoop(std::move(self)));
}

Task<void> Permissions::refreshLoop(std::shared_ptr<Permissions> self) {
    do {
        // Cleared before the probe starts, so that a refresh arriving during it sets the flag
        // again and gets its own round. Clearing it afterwards would lose that request.
        self->refreshAgain_ = false;
        co_await probe(self);
    } while (self->refreshAgain_);
    self->refreshing_ = false;
}

// Does not go through refreshing_, so its probe can overlap the one in refreshLoop(); the sequence
// numbers in apply() settle which answers count.
Task<void> Permissions::refreshed(std::shared_ptr<Permissions> self) {
    self->refreshQuickStates();
    co_await probe(self);
}

Task<void> Permissions::probe(std::shared_ptr<Permissions> self) {
    if (!self->probes_) co_return;
    // Taken before the task suspends, so numbers follow the order in which probes start, not the
    // order in which they finish.
    const std::uint64_t sequence = ++self->probesStarted_;
    // The job captures the probes alone and returns plain values; the observed states are touched
    // only after it is back.
    auto found = co_await offMain(self->executor_, [probes = self->probes_] {
        Answers a;
        a.microphone = answer([&] { return probes->microphoneAvailable(); });
        a.screen = answer([&] { return probes->screenCaptureAvailable(); });
        a.accessibility = answer([&] { return probes->accessibilityEnabled(); });
        a.notifications = answer([&] { return probes->notificationServerAvailable(); });
        return a;
    });
    self->apply(sequence, found);
}

// Example: probes 1 and 2 overlap and 2 finishes first, so probesApplied_ becomes 2. When 1
// arrives, 1 <= 2 holds and its answers are dropped.
void Permissions::apply(std::uint64_t sequence, const Answers& answers) {
    // A probe that started earlier than the one last applied knows less.
    if (sequence <= probesApplied_) return;
    probesApplied_ = sequence;
    microphone.set(grantedWhen(answers.microphone));
    screenRecording.set(grantedWhen(answers.screen));
    accessibility.set(grantedWhen(answers.accessibility));
    notifications.set(grantedWhen(answers.notifications));
}

void Permissions::requestMicrophone() {
    auto self = weak_from_this().lock();
    // apply() sets granted or denied and never notAsked, so once a probe's answers are in, a
    // request goes straight to the settings, even with a granted microphone.
    if (microphone() == Status::notAsked && self && probes_) {
        spawn(executor_, requestMicrophoneTask(std::move(self)));
        return;
    }
    openPrivacyPane("Privacy_Microphone");
}

Task<void> Permissions::requestMicrophoneTask(std::shared_ptr<Permissions> self) {
    co_await refreshed(self);
    if (self->microphone() != Status::granted) openPrivacyPane("Privacy_Microphone");
}

void Permissions::requestScreenRecording() {
    auto self = weak_from_this().lock();
    if (!self || !probes_) {
        // Without probes the last known state decides, and refresh() can still re-read the login
        // item.
        if (screenRecording() != Status::granted) openPrivacyPane("Privacy_ScreenCapture");
        refresh();
        return;
    }
    spawn(executor_, requestScreenRecordingTask(std::move(self)));
}

Task<void> Permissions::requestScreenRecordingTask(std::shared_ptr<Permissions> self) {
    co_await refreshed(self);
    if (self->screenRecording() != Status::granted) openPrivacyPane("Privacy_ScreenCapture");
}

void Permissions::requestAccessibility() {
    auto self = weak_from_this().lock();
    if (!self || !probes_) {
        openPrivacyPane("Privacy_Accessibility");
        return;
    }
    spawn(executor_, requestAccessibilityTask(std::move(self)));
}

Task<void> Permissions::requestAccessibilityTask(std::shared_ptr<Permissions> self) {
    // Enabling and re-reading share one off-main job. A failure to enable is ignored because the
    // re-read alone decides whether the settings open.
    const bool enabled = co_await offMain(self->executor_, [probes = self->probes_] {
        try {
            probes->enableAccessibility();
        } catch (...) {
        }
        return answer([&] { return probes->accessibilityEnabled(); });
    });
    if (!enabled) openPrivacyPane("Privacy_Accessibility");
    // The answer above is kept local; this refresh is what brings the observed state up to date.
    self->refresh();
}

void Permissions::requestSpeechRecognition() {
    if (speechRecognition() == Status::notAsked) {
        refresh();
        return;
    }
    openPrivacyPane("Privacy_SpeechRecognition");
}

void Permissions::requestNotifications() {
    if (notifications() == Status::notAsked) {
        refresh();
        return;
    }
    openNotificationSettings();
}

void Permissions::setLaunchAtLogin(bool wanted) {
    if (loginItem_) {
        try {
            loginItem_->setEnabled(wanted);
        } catch (const std::exception& e) {
            Log::line(std::string("launch at login failed: ") + e.what());
        }
    }
    // Re-reads the login item, so launchAtLogin shows what is really set rather than what was
    // wanted, also after a failure.
    refresh();
}

void Permissions::configureApplication(Application app) {
    std::lock_guard lock(applicationMutex());
    applicationSlot() = std::move(app);
}

std::optional<std::string> Permissions::privacyPaneLink(std::string_view anchor) {
    if (!isLinkText(anchor)) return std::nullopt;
    return std::string(privacyPanePrefix) + std::string(anchor);
}

std::optional<std::string> Permissions::notificationSettingsLink(std::string_view bundleIdentifier) {
    // isLinkText() accepts an empty text, so emptiness needs its own test here.
    if (bundleIdentifier.empty() || !isLinkText(bundleIdentifier)) return std::nullopt;
    return std::string(notificationSettingsPrefix) + std::string(bundleIdentifier);
}

void Permissions::openPrivacyPane(std::string_view anchor) {
    auto link = privacyPaneLink(anchor);
    auto app = application();
    if (link && app.workspace) app.workspace->openURL(*link);
}

void Permissions::openNotificationSettings() {
    auto app = application();
    // Only an unset identifier falls back to the build's own; one set to an empty text stays empty
    // and yields no link.
    auto link = notificationSettingsLink(app.bundleIdentifier.value_or(MURMELODE_BUNDLE_ID));
    if (link && app.workspace) app.workspace->openURL(*link);
}

void Permissions::relaunch() {
    auto app = application();
    // The quit is scheduled before the new instance is requested, and each step catches its own
    // errors, so a failure in one does not stop the other.
    if (app.requestTermination) {
        try {
            auto executor = app.executor ? app.executor : mainExecutor();
            executor->postAfter(0.3, app.requestTermination);
        } catch (...) {
        }
    }
    // Whether the new instance could be arranged or not, this one quits.
    if (app.workspace) {
        try {
            app.workspace->openNewInstance();
        } catch (...) {
        }
    }
}

}  // namespace murmelode
