/*
 * Composes the version line: "1.2" and "34" give "Version 1.2 (34) · Beta".
 */
#include "Views/Settings/AboutDecisions.h"

namespace murmelode::settings {

std::string aboutVersionText(std::string_view version, std::string_view build) {
    return "Version " + std::string(version) + " (" + std::string(build) + ") · Beta";
}

}  // namespace murmelode::settings
