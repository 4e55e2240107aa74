#pragma once

#include "Async/Observed.h"

#include <string>

namespace murmelode {

// The settings tab shown; other parts set it before opening the settings window.
// Setting an equal value notifies nobody. Main thread only.
class SettingsNavigation final {
public:
    static SettingsNavigation& shared();

    Observed<std::string> tab{"general"};
};

}  // namespace murmelode
