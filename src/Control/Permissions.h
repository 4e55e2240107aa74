#pragma once

#include "Async/Executor.h"
#include "Async/Observed.h"
#include "Async/Task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

class LoginItem;
class PermissionProbes;
class Workspace;

// What this program may do on this machine, as last read from the platform. The
// menu and the settings window show it; the controller refreshes it at start-up
// and after a failed start. Main thread only.
//
// The sound server, the X server and the session bus are asked off the main
// thread: refresh() assigns what the last of those probes found at once and the
// new answers when the probe it starts comes back. Nothing watches the platform
// between refreshes.
class Permissions : public std::enable_shared_from_this<Permissions> {
public:
    enum class Status { granted, denied, notAsked };

    struct Collaborators {
        std::shared_ptr<PermissionProbes> probes;
        std::shared_ptr<LoginItem> loginItem;
        std::shared_ptr<Executor> executor;  // the main executor; none: mainExecutor()
    };

    // Reads nothing: every value keeps its initial state (for stand-ins).
    Permissions();
    explicit Permissions(Collaborators collaborators);
    virtual ~Permissions();
    Permissions(const Permissions&) = delete;
    Permissions& operator=(const Permissions&) = delete;

    Observed<Status> microphone{Status::notAsked};
    Observed<Status> screenRecording{Status::notAsked};
    Observed<Status> accessibility{Status::notAsked};
    Observed<Status> speechRecognition{Status::notAsked};
    Observed<Status> notifications{Status::notAsked};
    Observed<bool> launchAtLogin{false};

    // Re-reads every state. The probes run only when this object is owned by a
    // shared_ptr.
    virtual void refresh();

    // A Linux desktop asks nothing before a program records the microphone: the
    // first request looks again and opens the sound settings when there is still no
    // usable microphone; later requests open those settings.
    void requestMicrophone();
    // X11 asks nothing per program: looks again, then opens the screen-capture
    // privacy page (where the desktop has one) when it is still not possible.
    void requestScreenRecording();
    // Asks the desktop to turn accessibility on; opens its accessibility settings
    // when it still is off; then refreshes.
    void requestAccessibility();
    // The model is installed or not: the first request looks again, later ones
    // open the matching settings page (where the desktop has one).
    void requestSpeechRecognition();
    // The first request looks again for a notification server; later ones open
    // the desktop's notification settings.
    void requestNotifications();
    // Logs "Murmelode: launch at login failed: …" on failure; refreshes either way.
    void setLaunchAtLogin(bool wanted);

    // ---- type-level ----

    // How the type-level operations reach the application: the desktop, the
    // application's quit request (which goes through its termination rules) and
    // the main executor. Unset parts do nothing.
    struct Application {
        std::shared_ptr<Workspace> workspace;
        std::function<void()> requestTermination;
        std::shared_ptr<Executor> executor;
        // The identifier in the notification settings link; none: the build's own,
        // empty: no link.
        std::optional<std::string> bundleIdentifier;
    };
    static void configureApplication(Application application);

    static constexpr std::string_view privacyPanePrefix = "x-apple.systempreferences:com.apple.preference.security?";
    static constexpr std::string_view notificationSettingsPrefix =
        "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=";

    // The privacy pane link with `anchor`; none when it would not form a link.
    static std::optional<std::string> privacyPaneLink(std::string_view anchor);
    // This application's page of the notification settings; none without an identifier.
    static std::optional<std::string> notificationSettingsLink(std::string_view bundleIdentifier);

    // Opens the privacy pane at `anchor` (empty: the pane itself).
    static void openPrivacyPane(std::string_view anchor);
    // Opens this application's notification settings.
    static void openNotificationSettings();
    // Asks the application to quit 0.3 s from now and starts a new instance that
    // begins once this one has exited.
    static void relaunch();

    // refresh() that completes once the answers of the probes it starts are in.
    static Task<void> refreshed(std::shared_ptr<Permissions> self);

private:
    struct Answers {
        bool microphone = false;
        bool screen = false;
        bool accessibility = false;
        bool notifications = false;
    };

    void refreshQuickStates();
    static Task<void> probe(std::shared_ptr<Permissions> self);
    static Task<void> refreshLoop(std::shared_ptr<Permissions> self);
    static Task<void> requestMicrophoneTask(std::shared_ptr<Permissions> self);
    static Task<void> requestScreenRecordingTask(std::shared_ptr<Permissions> self);
    static Task<void> requestAccessibilityTask(std::shared_ptr<Permissions> self);
    void apply(std::uint64_t sequence, const Answers& answers);

    std::shared_ptr<PermissionProbes> probes_;
    std::shared_ptr<LoginItem> loginItem_;
    std::shared_ptr<Executor> executor_;
    std::uint64_t probesStarted_ = 0;
    std::uint64_t probesApplied_ = 0;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
};

}  // namespace murmelode
