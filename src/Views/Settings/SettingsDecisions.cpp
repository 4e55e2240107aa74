/*
 * Shortens a path under the home folder for display by comparing text alone, without touching the
 * file system.
 */
#include "Views/Settings/SettingsDecisions.h"

namespace murmelode::settings {

namespace fs = std::filesystem;

std::string abbreviatingWithTilde(const fs::path& path, const fs::path& home) {
    const std::string text = path.string();
    std::string root = home.lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root == "/") return text;
    if (text == root || text == root + "/") return "~";
    // The slash keeps siblings out: with home "/Users/a", "/Users/a/x" becomes "~/x" but
    // "/Users/ab/x" stays whole.
    if (text.starts_with(root + "/")) return "~" + text.substr(root.size());
    return text;
}

}  // namespace murmelode::settings
