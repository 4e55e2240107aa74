#pragma once

#include "Control/Workspace.h"
#include "Platform/Linux/DesktopSettingsLinks.h"

#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// Settings links open the desktop's own settings program (GNOME, KDE) where it
// has a matching page. A new instance is started by a small watcher process that
// waits until this process has exited, so two instances never run at once.
class LinuxWorkspace : public Workspace {
public:
    struct Options {
        // The new instance's command line; empty: this program's own executable.
        std::vector<std::string> relaunchCommand;
        // none: $XDG_CURRENT_DESKTOP at the time of each open.
        std::optional<DesktopSettingsLinks::Desktop> desktop;
    };

    LinuxWorkspace();
    explicit LinuxWorkspace(Options options);

    void openURL(const std::string& url) override;
    // Once per process; later calls do nothing. Throws std::system_error when the
    // watcher cannot be started.
    void openNewInstance() override;

private:
    Options options_;
};

}  // namespace murmelode
