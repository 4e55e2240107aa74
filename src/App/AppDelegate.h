#pragma once

#include "App/WindowRules.h"
#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Task.h"
#include "Control/AppController.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murmelode {

// What quitting reads of the recording controller and asks of it.
struct QuitSubject {
    std::function<AppController::Phase()> phase;
    std::function<bool()> hasActivities;  // activities is not empty
    std::function<bool()> isProcessing;
    std::function<void()> stopRecording;
    // From now on a Zoom meeting start neither records nor prompts.
    std::function<void()> beginQuitting;
    // From now on no recording starts (optional).
    std::function<void()> refuseNewRecordings;

    static QuitSubject of(std::shared_ptr<AppController> controller);
};

// The application's own rules: the launch steps, the window rules, a reopen
// request and every request to quit (the session's, a signal's, the menu's).
// Main thread only.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
    struct Token {};

public:
    enum class TerminateReply { terminateNow, terminateLater };

    struct Collaborators {
        // Read when a quit is asked for.
        std::function<QuitSubject()> subject;
        // Creates the updater.
        std::function<void()> createUpdater;
        // Brings the application to the front.
        std::function<void()> activate;
        // Ends the program once termination is granted; called at most once.
        std::function<void()> terminate;
        // The application's top-level windows, in order.
        std::function<std::vector<WindowInfo>()> windows;
        std::shared_ptr<Executor> executor;  // none: mainExecutor()
    };

    static constexpr double terminationRecheckInterval = 0.2;
    static constexpr double menuQuitRecheckInterval = 0.3;

    static std::shared_ptr<AppDelegate> create(Collaborators collaborators);
    AppDelegate(Token, Collaborators collaborators);

    Observed<ActivationPolicy> activationPolicy{ActivationPolicy::accessory};

    // Accessory policy, then the updater.
    void applicationDidFinishLaunching();
    // Opens the library (when a window opener is stored) and activates; always false.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Begins quitting in every case. Now unless the controller is recording or
    // stopping; else the recording is stopped, new recordings are refused, and the
    // answer comes later through replyToApplicationShouldTerminate, once nothing
    // records and no activity remains (tested every 0.2 s).
    TerminateReply applicationShouldTerminate();
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    // A quit request of any origin: asks applicationShouldTerminate and ends the
    // program when it is granted. A request while one waits changes nothing.
    void requestTermination();
    // The menu's Quit: stops a recording, then waits every 0.3 s until nothing
    // records or is processed (also when nothing was recording), then asks to quit.
    // A second one while that wait runs only stops a recording started meanwhile.
    void quitFromMenu();

    bool isTerminationPending() const { return pending_; }

    // Window rules A and B; the window list is read at a later turn.
    void windowBecameKey(const std::optional<WindowInfo>& window);
    void windowWillClose(std::optional<std::uintptr_t> closing);

private:
    void grant();
    static Task<void> awaitTermination(std::shared_ptr<AppDelegate> self);
    static Task<void> awaitMenuQuit(std::shared_ptr<AppDelegate> self);

    Collaborators c_;
    bool pending_ = false;
    bool granted_ = false;
    bool menuQuitWaiting_ = false;
};

}  // namespace murmelode
