/*
 * Decides when the program may end and which activation policy it runs under. Both ways to quit
 * first mark the controller as quitting and stop a running recording, then poll on the executor
 * until the work is done. The menu's wait leads into requestTermination, which asks
 * applicationShouldTerminate and may start the second kind of wait. The flags pending_, granted_
 * and menuQuitWaiting_ keep repeated requests from starting parallel waits or ending the program
 * twice.
 */
#include "App/AppDelegate.h"

#include "Async/Spawn.h"
#include "Core/WindowOpener.h"

namespace murmelode {

namespace {

bool recordingOrStopping(AppController::Phase phase) {
    return phase == AppController::Phase::recording || phase == AppController::Phase::stopping;
}

}  // namespace

// Each function shares ownership of the controller, so it lives as long as the subject does, and
// reads its state at the call, which lets the waits see changes.
QuitSubject QuitSubject::of(std::shared_ptr<AppController> controller) {
    QuitSubject s;
    s.phase = [controller] { return controller->phase.get(); };
    s.hasActivities = [controller] { return !controller->activities.get().empty(); };
    s.isProcessing = [controller] { return controller->isProcessing.get(); };
    s.stopRecording = [controller] { controller->stopRecording(); };
    s.beginQuitting = [controller] { controller->beginQuitting(); };
    s.refuseNewRecordings = [controller] { controller->refuseNewRecordings(); };
    return s;
}

// Token is private, so outside code has to come through here; that guarantees the shared ownership
// shared_from_this needs.
std::shared_ptr<AppDelegate> AppDelegate::create(Collaborators collaborators) {
    return std::make_shared<AppDelegate>(Token{}, std::move(collaborators));
}

AppDelegate::AppDelegate(Token, Collaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.executor) c_.executor = mainExecutor();
}

void AppDelegate::applicationDidFinishLaunching() {
    activationPolicy.set(ActivationPolicy::accessory);
    if (c_.createUpdater) c_.createUpdater();
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (WindowOpener::openWindow) WindowOpener::openWindow("library");
    if (c_.activate) c_.activate();
    return false;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    auto subject = c_.subject();
    // Also when granted at once: a Zoom start in the last moments must not record.
    subject.beginQuitting();
    if (!recordingOrStopping(subject.phase())) return TerminateReply::terminateNow;
    // A recording started while this waits would hold the process until the
    // session gives up and kills it.
    if (subject.refuseNewRecordings) subject.refuseNewRecordings();
    subject.stopRecording();
    // Set before the wait is spawned: a reply that arrives while this is false is dropped.
    pending_ = true;
    spawn(c_.executor, awaitTermination(shared_from_this()));
    return TerminateReply::terminateLater;
}

// Holding self by value keeps the delegate alive while the coroutine sleeps.
Task<void> AppDelegate::awaitTermination(std::shared_ptr<AppDelegate> self) {
    auto subject = self->c_.subject();
    while (recordingOrStopping(subject.phase()) || subject.hasActivities()) {
        try {
            co_await sleepFor(self->c_.executor, terminationRecheckInterval);
        } catch (...) {
            // An interrupted wait only means testing again sooner.
        }
    }
    self->replyToApplicationShouldTerminate(true);
}

void AppDelegate::replyToApplicationShouldTerminate(bool shouldTerminate) {
    // Only the first reply to a waiting request counts; a false one ends the waiting state and
    // leaves the program running.
    if (!pending_) return;
    pending_ = false;
    if (shouldTerminate) grant();
}

void AppDelegate::grant() {
    if (granted_) return;
    // Set before the call, so a terminate that leads back here does nothing the second time.
    granted_ = true;
    if (c_.terminate) c_.terminate();
}

void AppDelegate::requestTermination() {
    if (pending_ || granted_) return;
    if (applicationShouldTerminate() == TerminateReply::terminateNow) grant();
}

void AppDelegate::quitFromMenu() {
    auto subject = c_.subject();
    subject.beginQuitting();
    if (recordingOrStopping(subject.phase())) subject.stopRecording();
    // One wait is enough: it tests the same conditions a second one would.
    if (menuQuitWaiting_) return;
    menuQuitWaiting_ = true;
    spawn(c_.executor, awaitMenuQuit(shared_from_this()));
}

Task<void> AppDelegate::awaitMenuQuit(std::shared_ptr<AppDelegate> self) {
    auto subject = self->c_.subject();
    while (recordingOrStopping(subject.phase()) || subject.isProcessing()) {
        try {
            co_await sleepFor(self->c_.executor, menuQuitRecheckInterval);
        } catch (...) {
        }
    }
    // Cleared first, so a later menu quit can wait again if this request does not end the program.
    self->menuQuitWaiting_ = false;
    self->requestTermination();
}

void AppDelegate::windowBecameKey(const std::optional<WindowInfo>& window) {
    // No policy from the rules means the current one stays.
    if (auto policy = WindowRules::afterBecameKey(window)) activationPolicy.set(*policy);
}

void AppDelegate::windowWillClose(std::optional<std::uintptr_t> closing) {
    // A weak pointer, so a queued turn does not prolong the delegate's life; if it is gone by
    // then, nothing happens.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    c_.executor->post([weak, closing] {
        auto self = weak.lock();
        if (!self || !self->c_.windows) return;
        if (auto policy = WindowRules::afterClose(closing, self->c_.windows())) self->activationPolicy.set(*policy);
    });
}

}  // namespace murmelode
