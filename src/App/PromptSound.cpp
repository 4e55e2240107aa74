/*
 * Plays a short prompt sound from the desktop's freedesktop sound theme. Each play searches the
 * data folders anew for the first matching file and hands it to a media player that is created
 * once and reused. When no file is found or playback is not available, the prompt stays silent.
 */
#include "App/PromptSound.h"

#include <QUrl>

#ifdef MURMELODE_HAVE_QT_MULTIMEDIA
#include <QAudioOutput>
#include <QMediaPlayer>
#include "Views/Components/MediaSupport.h"
#endif

#include <cstdlib>
#include <sstream>
#include <system_error>

namespace murmelode {

namespace SoundTheme {

// The order is the order of preference, as find tries the names from front to back.
const std::vector<std::string>& promptSoundNames() {
    static const std::vector<std::string> names{"dialog-information", "message-new-instant", "bell"};
    return names;
}

// The name is the outermost loop, so it outranks the folder: "dialog-information" in the last
// folder beats "bell" in the first. Extensions matter least. An empty path means that nothing
// matched.
std::filesystem::path find(const std::vector<std::string>& names,
                           const std::vector<std::filesystem::path>& dataFolders) {
    static const char* extensions[] = {".oga", ".ogg", ".wav"};
    for (const auto& name : names) {
        for (const auto& folder : dataFolders) {
            for (const char* extension : extensions) {
                auto file = folder / "sounds" / "freedesktop" / "stereo" / (name + extension);
                std::error_code ec;
                // With the error code, a folder that cannot be read counts as a miss and does not
                // throw.
                if (std::filesystem::is_regular_file(file, ec)) return file;
            }
        }
    }
    return {};
}

// The user's own folder comes first, so its sounds win over system ones of the same name. A
// variable that is set but empty is treated as unset.
std::vector<std::filesystem::path> dataFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
        folders.emplace_back(home);
    } else if (const char* user = std::getenv("HOME"); user && *user) {
        folders.emplace_back(std::filesystem::path(user) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::stringstream stream(list);
    std::string entry;
    while (std::getline(stream, entry, ':')) {
        // Empty entries are dropped: "/a::/b" gives "/a" and "/b". An empty path would make the
        // search relative to the working directory.
        if (!entry.empty()) folders.emplace_back(entry);
    }
    return folders;
}

}  // namespace SoundTheme

namespace {

#ifdef MURMELODE_HAVE_QT_MULTIMEDIA
class ThemePromptSound final : public PromptSound {
public:
    void play() override {
        auto file = SoundTheme::find(SoundTheme::promptSoundNames(), SoundTheme::dataFolders());
        if (file.empty()) return;
        if (!mediaPlaybackAvailable()) return;
        // Created only once there is a file to play and playback is available, then kept for later
        // prompts.
        if (!player_) {
            player_ = std::make_unique<QMediaPlayer>();
            output_ = std::make_unique<QAudioOutput>();
            player_->setAudioOutput(output_.get());
        }
        // A prompt that comes while the last sound is still running starts again from the
        // beginning.
        player_->stop();
        player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        player_->play();
    }

private:
    // The player goes first: it plays into the output.
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
};
#else
class ThemePromptSound final : public PromptSound {
public:
    // Built without Qt Multimedia, callers still get a valid object and need no check of their
    // own.
    void play() override {}
};
#endif

}  // namespace

std::shared_ptr<PromptSound> makeThemePromptSound() { return std::make_shared<ThemePromptSound>(); }

}  // namespace murmelode
