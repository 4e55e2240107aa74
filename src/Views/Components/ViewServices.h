#pragma once

#include "Views/Components/DesktopActions.h"
#include "Views/Components/Dialogs.h"

#include <memory>

namespace murmelode {

// The platform seams every window is built with. The program passes the Linux
// backends (linuxViewServices()); tests pass fakes (FakeDesktopActions,
// FakeDialogs in tests/support). Add a seam here when a window needs one.
struct ViewServices {
    std::shared_ptr<DesktopActions> desktop;
    std::shared_ptr<Dialogs> dialogs;
};

inline ViewServices linuxViewServices() { return ViewServices{makeLinuxDesktopActions(), makeQtDialogs()}; }

}  // namespace murmelode
