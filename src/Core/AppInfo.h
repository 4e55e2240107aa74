#pragma once

#include <string>

namespace murmelode::AppInfo {

// The version and build this program was built as, shown in the About pane.
// "0.0.0" and "0" when the build left them empty.
const std::string& version();
const std::string& build();

}  // namespace murmelode::AppInfo
