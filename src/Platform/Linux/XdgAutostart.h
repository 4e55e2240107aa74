#pragma once

#include "Control/LoginItem.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace murmelode {

// Launch at login as an XDG autostart entry: "<app id>.desktop" in the autostart
// folder of $XDG_CONFIG_HOME, written atomically. Removing it turns launch at
// login off again.
class XdgAutostart : public LoginItem {
public:
    struct Options {
        std::filesystem::path configHome;  // empty: $XDG_CONFIG_HOME, else ~/.config
        std::string appId;                 // empty: the build's application identifier
        std::filesystem::path program;     // empty: this program's own executable
        std::string name = "Murmelode";
    };

    XdgAutostart();
    explicit XdgAutostart(Options options);

    // The entry's path.
    std::filesystem::path file() const;

    // The entry exists, reads as a desktop entry and is not hidden.
    bool isEnabled() override;
    // Writes or removes the entry. Throws std::system_error when that fails and
    // std::invalid_argument for a program path a desktop entry cannot hold.
    void setEnabled(bool enabled) override;

    // The entry's text for `program`.
    static std::string desktopEntry(const std::filesystem::path& program, std::string_view name);
    // One Exec argument, quoted where the Desktop Entry rules ask for it, with "%"
    // doubled. Throws std::invalid_argument for text that is not UTF-8 or holds a
    // control character.
    static std::string execArgument(std::string_view argument);
    // A value of type string as the file holds it (backslashes and line breaks escaped).
    static std::string escapeValue(std::string_view value);
    // This process's executable, as the system names it now.
    static std::filesystem::path ownExecutable();

private:
    Options options_;
};

}  // namespace murmelode
