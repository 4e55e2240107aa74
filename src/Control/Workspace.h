#pragma once

#include <string>

namespace murmelode {

// The desktop's ways of opening things on this program's behalf. Main thread;
// neither call waits for what it starts, and failures are silent.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Opens a system settings link in the desktop's own settings, where the desktop
    // has a matching page; otherwise does nothing.
    virtual void openURL(const std::string& url) = 0;
    // Starts a new instance of this program once this one has exited.
    virtual void openNewInstance() = 0;
};

}  // namespace murmelode
