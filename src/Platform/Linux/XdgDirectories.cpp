/*
 * Finds the user's base folders from the environment, falling back to the password database and to
 * fixed names below the home folder. The documents folder also depends on user-dirs.dirs, which
 * userDirsEntry scans line by line while parseValue decodes each quoted value. Nothing is cached,
 * so each call sees the current environment and file.
 */
#include "Platform/Linux/XdgDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace murmelode::Xdg {

namespace {

// Unset, empty and relative values all come back as none, which lets callers fall back with
// value_or.
std::optional<std::filesystem::path> absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    std::filesystem::path p(value);
    if (!p.is_absolute()) return std::nullopt;  // relative values are invalid and ignored
    return p;
}

// One line's value after the opening quote, or none when malformed.
std::optional<std::filesystem::path> parseValue(std::string_view rest, const std::filesystem::path& home) {
    std::string path;
    bool relativeToHome = false;
    constexpr std::string_view homeVar = "$HOME";
    // The character after $HOME must end the name, so $HOMEWORK/x is not taken for the home
    // folder.
    if (rest.starts_with(homeVar) &&
        (rest.size() == homeVar.size() || rest[homeVar.size()] == '/' || rest[homeVar.size()] == '"')) {
        relativeToHome = true;
        rest.remove_prefix(homeVar.size());
    } else if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') {
            closed = true;
            break;
        }
        // An escaped character is taken literally, so \" does not close the value.
        if (c == '\\' && i + 1 < rest.size()) c = rest[++i];
        path.push_back(c);
    }
    // Text after the closing quote is ignored, but a value without one is rejected.
    if (!closed) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (relativeToHome) {
        // The leading slash has to go, since joining a path with an absolute one discards the left
        // side. $HOME/Music/ is first trimmed to /Music, then to Music, and joined to home; a bare
        // $HOME or $HOME/ leaves nothing and gives home itself.
        std::string_view relative = path;
        while (relative.starts_with('/')) relative.remove_prefix(1);
        return relative.empty() ? home : home / std::string(relative);
    }
    return std::filesystem::path(path);
}

}  // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A return of 0 with a null result means the user has no entry. pw_dir points into buffer, and
    // the returned path copies it before the buffer is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::filesystem::path configHome() { return absoluteFromEnv("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config"); }

std::filesystem::path dataHome() {
    return absoluteFromEnv("XDG_DATA_HOME").value_or(homeDirectory() / ".local" / "share");
}

std::optional<std::filesystem::path> userDirsEntry(std::string_view text, std::string_view name,
                                                   const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    std::size_t pos = 0;
    // A last line without a line break is still read: end becomes the text's size and pos then
    // steps past it, which ends the loop.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with(name)) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Demanding "=" here also rejects longer names that merely begin with the wanted one.
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);
        // A malformed later line leaves an earlier valid value in place.
        if (auto value = parseValue(line, home)) found = std::move(value);
    }
    return found;
}

std::filesystem::path documentsDirectory() {
    auto home = homeDirectory();
    std::ifstream in(configHome() / "user-dirs.dirs", std::ios::binary);
    if (in) {
        std::ostringstream text;
        text << in.rdbuf();
        // A missing file, an empty one or one without a usable line all lead to the default below.
        if (auto dir = userDirsEntry(text.str(), "XDG_DOCUMENTS_DIR", home)) return *dir;
    }
    return home / "Documents";
}

UserFolders userFolders() { return UserFolders{homeDirectory(), documentsDirectory()}; }

}  // namespace murmelode::Xdg
