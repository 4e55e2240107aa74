#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace murmelode {

// The sound that goes with the prompt. play() starts it and returns at once;
// without a sound or a way to play it, nothing happens. Main thread.
class PromptSound {
public:
    virtual ~PromptSound() = default;
    virtual void play() = 0;
};

// The desktop's sound theme: a named event sound looked up in the "sounds"
// folders of the XDG data folders, in the freedesktop theme.
namespace SoundTheme {

// The event sounds tried for the prompt, in order.
const std::vector<std::string>& promptSoundNames();

// The first existing file for one of `names` under `dataFolders` (each holding
// sounds/<theme>/stereo/<name>.<ext>); empty when there is none.
std::filesystem::path find(const std::vector<std::string>& names,
                           const std::vector<std::filesystem::path>& dataFolders);

// $XDG_DATA_HOME, then $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
std::vector<std::filesystem::path> dataFolders();

}  // namespace SoundTheme

// Plays the theme's prompt sound through Qt Multimedia; silent when the theme
// has none or the program was built without Qt Multimedia.
std::shared_ptr<PromptSound> makeThemePromptSound();

}  // namespace murmelode
