#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murmelode::DesktopSettingsLinks {

enum class Desktop { gnome, kde, other };

// The desktop named by $XDG_CURRENT_DESKTOP (a colon-separated list, first known
// name wins, case ignored).
Desktop fromCurrentDesktop(std::string_view value);
Desktop currentDesktop();

// The commands that open the desktop's settings page matching a system settings
// link, best first (the first one installed is used); none where the desktop has
// no such page. Nothing of the link but its fixed part chooses the page.
std::vector<std::vector<std::string>> commands(std::string_view link, Desktop desktop);

}  // namespace murmelode::DesktopSettingsLinks
