#pragma once

#include "Core/DefaultsStore.h"
#include "Core/Keychain.h"
#include "Core/SecretStore.h"
#include "Core/Setting.h"
#include "Core/SettingsEnums.h"
#include "Core/UserFolders.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace murmelode {

// Every user setting, each persisted under a key equal to its name. Creation runs the
// earlier-name migration, registers the ten registered defaults and loads every
// setting once. Main-thread only.
class AppSettings {
public:
    struct Collaborators {
        std::shared_ptr<DefaultsStore> defaults;  // the application's own domain
        std::shared_ptr<SecretStore> secrets;     // where the API keys live
        UserFolders folders;
        std::string ownService = Keychain::ownBundleService();
    };

    explicit AppSettings(Collaborators collaborators);
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // The one instance of the program, created on first use from the collaborators
    // given to configureShared (which also installs their secret store as the shared
    // keychain's store). Throws std::logic_error when nothing was configured.
    static std::shared_ptr<AppSettings> shared();
    static void configureShared(Collaborators collaborators);

    Setting<std::string> saveFolderPath;
    Setting<ZoomStartMode> zoomStartMode;
    Setting<bool> autoStopWhenZoomEnds;
    Setting<bool> showTimerInMenuBar;
    Setting<CaptureFormat> captureFormat;
    Setting<AudioQuality> audioQuality;
    Setting<std::string> microphoneID;
    Setting<bool> includeMicrophone;
    Setting<bool> followZoomMute;
    Setting<std::int64_t> videoFrameRate;
    Setting<std::int64_t> videoDisplayID;
    Setting<bool> autoTranscribe;
    Setting<TranscriptionProvider> provider;
    Setting<TranscriptionLanguage> language;
    Setting<bool> detectSpeakers;
    Setting<bool> labelMyVoice;
    Setting<std::string> myName;
    Setting<std::map<std::string, std::string>> models;
    Setting<bool> driveSyncEnabled;
    Setting<std::string> driveRootPath;
    Setting<std::string> driveSubfolder;
    Setting<bool> driveIncludeMedia;
    Setting<bool> driveIncludeTranscript;

    // The provider's model: its entry trimmed of spaces and tabs, else its default.
    std::string model(TranscriptionProvider provider) const;
    // Sets the entry exactly as given, writes the whole dictionary and always notifies.
    void setModel(std::string model, TranscriptionProvider provider);
    // Stores the key trimmed of white space and line breaks; an empty key deletes it.
    // Answers what the keyring made of it. May wait for the keyring.
    SecretOutcome setAPIKey(std::string_view key, TranscriptionProvider provider);
    // The same write on any thread, through a copy of keychain().
    static SecretOutcome storeAPIKey(const Keychain& keychain, std::string_view key, TranscriptionProvider provider);

    DefaultsStore& defaults() { return *defaults_; }
    const Keychain& keychain() const { return keychain_; }
    const UserFolders& folders() const { return folders_; }
    // "Murmelode" in the Documents folder, as an absolute path.
    const std::string& defaultSaveFolderPath() const { return defaultSaveFolderPath_; }

    // "apikey." followed by the provider's raw value.
    static std::string apiKeyAccount(TranscriptionProvider provider);
    static std::string defaultModel(TranscriptionProvider provider);
    // The ten defaults placed in the registration layer.
    static DefaultsStore::Dictionary registeredDefaults();

private:
    std::shared_ptr<DefaultsStore> defaults_;
    Keychain keychain_;
    UserFolders folders_;
    std::string defaultSaveFolderPath_;
};

}  // namespace murmelode
