#pragma once

#include "Control/PermissionProbes.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// The Linux answers: the microphone is usable when the sound server answers and
// offers a source that is not a sink's monitor; screens can be recorded when an X
// display opens (a Wayland-only session has none); accessibility is on when the
// accessibility bus says it is enabled; notifications work when a notification
// server owns its name on the session bus or can be started there; speech can be
// recognised when PocketSphinx's en-us model files are installed.
//
// Each probe opens its own connection and closes it again, so the probes may run
// on several threads at once. Nothing here starts a service that is not running,
// except enableAccessibility, which may start the accessibility bus.
class LinuxPermissionProbes : public PermissionProbes {
public:
    struct Options {
        std::optional<std::string> pulseServer;  // none: the default server
        std::optional<std::string> display;      // none: $DISPLAY
        std::optional<std::string> busAddress;   // none: the session bus
        std::filesystem::path speechModelRoot = "/usr/share/pocketsphinx/model";
        std::chrono::milliseconds timeout{2000};  // per service
    };

    LinuxPermissionProbes();
    explicit LinuxPermissionProbes(Options options);

    bool microphoneAvailable() override;
    bool screenCaptureAvailable() override;
    bool accessibilityEnabled() override;
    bool notificationServerAvailable() override;
    void enableAccessibility() override;
    bool speechModelInstalled() override;

    struct SourceEntry {
        std::string name;
        bool isMonitor = false;
    };
    // Whether one of the sound server's sources records something other than a sink.
    static bool hasCaptureSource(const std::vector<SourceEntry>& sources);
    // The session bus: $DBUS_SESSION_BUS_ADDRESS, else the "bus" socket in
    // $XDG_RUNTIME_DIR; none when neither is there (no bus is ever launched).
    static std::optional<std::string> sessionBusAddress();

private:
    Options options_;
};

}  // namespace murmelode
