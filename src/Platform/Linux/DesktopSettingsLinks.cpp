/*
 * Turns a system settings link into command lines for the GNOME or KDE settings program. The
 * desktop is read from the environment, and the link is matched by prefix and then by the exact
 * text after it. The result is a list of argument vectors in order of preference, and an empty
 * list means there is no page to open.
 */
#include "Platform/Linux/DesktopSettingsLinks.h"

#include "Control/Permissions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace murmelode::DesktopSettingsLinks {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

using Commands = std::vector<std::vector<std::string>>;

Commands gnome(std::string panel) { return {{"gnome-control-center", std::move(panel)}}; }
// Plasma 6 names its settings program "systemsettings", Plasma 5 also "systemsettings5".
Commands kde(const std::string& module) {
    return {{"systemsettings", module}, {"systemsettings5", module}, {"kcmshell6", module}, {"kcmshell5", module}};
}

}  // namespace

Desktop fromCurrentDesktop(std::string_view value) {
    while (!value.empty()) {
        const auto colon = value.find(':');
        // For "ubuntu:GNOME" the first pass sees "ubuntu", drops seven characters and then matches
        // "GNOME". Without a colon, substr takes the whole rest.
        const std::string_view name = value.substr(0, colon);
        if (equalsIgnoringCase(name, "GNOME")) return Desktop::gnome;
        if (equalsIgnoringCase(name, "KDE")) return Desktop::kde;
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return Desktop::other;
}

Desktop currentDesktop() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    return fromCurrentDesktop(value ? value : "");
}

std::vector<std::vector<std::string>> commands(std::string_view link, Desktop desktop) {
    if (desktop == Desktop::other) return {};
    if (link.starts_with(Permissions::notificationSettingsPrefix))
        return desktop == Desktop::gnome ? gnome("notifications") : kde("kcm_notifications");
    if (!link.starts_with(Permissions::privacyPanePrefix)) return {};
    const std::string_view anchor = link.substr(Permissions::privacyPanePrefix.size());
    if (anchor == "Privacy_Microphone") return desktop == Desktop::gnome ? gnome("microphone") : kde("kcm_pulseaudio");
    if (anchor == "Privacy_Accessibility")
        return desktop == Desktop::gnome ? gnome("universal-access") : kde("kcm_access");
    // A link that is just the prefix opens GNOME's general privacy panel; for KDE it falls through
    // to no command.
    if (anchor.empty() && desktop == Desktop::gnome) return gnome("privacy");
    // Recording the screen and recognising speech need no permission here: no page.
    return {};
}

}  // namespace murmelode::DesktopSettingsLinks
