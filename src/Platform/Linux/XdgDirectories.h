#pragma once

#include "Core/UserFolders.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace murmelode::Xdg {

// $HOME, else the password database's home folder.
std::filesystem::path homeDirectory();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();
// XDG_DOCUMENTS_DIR of the user-dirs.dirs file in configHome(), else ~/Documents.
std::filesystem::path documentsDirectory();

// The value of `name` in the text of a user-dirs.dirs file: "$HOME/…" relative to
// `home`, or an absolute path, with shell backslash escapes; the last valid line wins.
std::optional<std::filesystem::path> userDirsEntry(std::string_view fileText, std::string_view name,
                                                   const std::filesystem::path& home);

UserFolders userFolders();

}  // namespace murmelode::Xdg
