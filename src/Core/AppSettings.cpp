/*
 * Loads the user's settings from a defaults store and holds the rules for model names and API
 * keys. The constructor lets the migrations change the stored data, then registers the defaults,
 * then loads each setting, and that order decides what the settings see. Model names live in one
 * dictionary setting keyed by the provider's raw value, while API keys go to the keychain under an
 * account name made from the same raw value. The program-wide instance is built on demand from
 * collaborators stored beforehand, both guarded by one mutex.
 */
#include "Core/AppSettings.h"

#include "Core/LegacyMigration.h"
#include "Core/Text.h"

#include <mutex>
#include <optional>
#include <stdexcept>

namespace murmelode {

namespace {

// What shared() and configureShared() work on, each under the mutex. The instance stays null until
// the first successful shared() call.
struct SharedState {
    std::mutex mutex;
    std::optional<AppSettings::Collaborators> collaborators;
    std::shared_ptr<AppSettings> instance;
};

SharedState& sharedState() {
    // Allocated once and never deleted, so it can still be used while static objects are destroyed
    // at exit.
    static auto* state = new SharedState();
    return *state;
}

std::string absolutePath(const std::filesystem::path& p) {
    std::error_code ec;
    // This overload reports a failure in ec instead of throwing; the path is then used as given.
    auto absolute = std::filesystem::absolute(p, ec);
    return (ec ? p : absolute).string();
}

}  // namespace

// Each setting takes the raw store pointer, while defaults_ holds a share in the ownership that
// keeps the store alive.
AppSettings::AppSettings(Collaborators c)
    : saveFolderPath(c.defaults.get(), "saveFolderPath"),
      zoomStartMode(c.defaults.get(), "zoomStartMode"),
      autoStopWhenZoomEnds(c.defaults.get(), "autoStopWhenZoomEnds"),
      showTimerInMenuBar(c.defaults.get(), "showTimerInMenuBar"),
      captureFormat(c.defaults.get(), "captureFormat"),
      audioQuality(c.defaults.get(), "audioQuality"),
      microphoneID(c.defaults.get(), "microphoneID"),
      includeMicrophone(c.defaults.get(), "includeMicrophone"),
      followZoomMute(c.defaults.get(), "followZoomMute"),
      videoFrameRate(c.defaults.get(), "videoFrameRate"),
      videoDisplayID(c.defaults.get(), "videoDisplayID"),
      autoTranscribe(c.defaults.get(), "autoTranscribe"),
      provider(c.defaults.get(), "provider"),
      language(c.defaults.get(), "language"),
      detectSpeakers(c.defaults.get(), "detectSpeakers"),
      labelMyVoice(c.defaults.get(), "labelMyVoice"),
      myName(c.defaults.get(), "myName"),
      models(c.defaults.get(), "models"),
      driveSyncEnabled(c.defaults.get(), "driveSyncEnabled"),
      driveRootPath(c.defaults.get(), "driveRootPath"),
      driveSubfolder(c.defaults.get(), "driveSubfolder"),
      driveIncludeMedia(c.defaults.get(), "driveIncludeMedia"),
      driveIncludeTranscript(c.defaults.get(), "driveIncludeTranscript"),
      defaults_(c.defaults),
      keychain_(std::move(c.secrets), std::move(c.ownService)),
      folders_(std::move(c.folders)) {
    // A null store ends construction here, before the migrations and loads would dereference it.
    if (!defaults_) throw std::invalid_argument("AppSettings needs a defaults store");
    DefaultsStore& d = *defaults_;

    // The migrations come before the loads because each setting is read just once below and would
    // miss anything moved later.
    LegacyMigration::migrate(LegacyMigration::formerBundleId, d, keychain_);
    LegacyMigration::migrate(LegacyMigration::earlierNameBundleId, d, keychain_);
    LegacyMigration::moveBrenticolleFolder(d, folders_.documents);

    // The boolean and integer loads below pass no fallback of their own, so registered values must
    // be in place before them.
    d.registerDefaults(registeredDefaults());

    // Must be set before saveFolderPath loads, which falls back to it.
    defaultSaveFolderPath_ = absolutePath(folders_.documents / "Murmelode");

    auto text = [&d](const std::string& key, std::string fallback) {
        return d.string(key).value_or(std::move(fallback));
    };
    // An absent key reaches loadEnum as empty text, so the choice of a default is left to
    // loadEnum.
    auto enumText = [&d](const std::string& key) { return d.string(key).value_or(std::string()); };

    saveFolderPath.load(text(saveFolderPath.key(), defaultSaveFolderPath_));
    zoomStartMode.load(loadEnum<ZoomStartMode>(enumText(zoomStartMode.key())));
    autoStopWhenZoomEnds.load(d.boolean(autoStopWhenZoomEnds.key()));
    showTimerInMenuBar.load(d.boolean(showTimerInMenuBar.key()));
    captureFormat.load(loadEnum<CaptureFormat>(enumText(captureFormat.key())));
    audioQuality.load(loadEnum<AudioQuality>(enumText(audioQuality.key())));
    microphoneID.load(text(microphoneID.key(), ""));
    includeMicrophone.load(d.boolean(includeMicrophone.key()));
    followZoomMute.load(d.boolean(followZoomMute.key()));
    videoFrameRate.load(d.integer(videoFrameRate.key()));
    videoDisplayID.load(d.integer(videoDisplayID.key()));
    autoTranscribe.load(d.boolean(autoTranscribe.key()));
    provider.load(loadEnum<TranscriptionProvider>(enumText(provider.key())));
    language.load(loadEnum<TranscriptionLanguage>(enumText(language.key())));
    detectSpeakers.load(d.boolean(detectSpeakers.key()));
    labelMyVoice.load(d.boolean(labelMyVoice.key()));
    myName.load(text(myName.key(), "Me"));

    std::map<std::string, std::string> loadedModels;
    if (auto dict = d.dictionary(models.key())) {
        for (const auto& [key, value] : *dict) {
            if (!value.is_string()) {
                // One entry that is not text discards the whole dictionary: with two names and one
                // number stored, none of the three is loaded and every provider gets its default
                // model.
                loadedModels.clear();
                break;
            }
            loadedModels[key] = value.get<std::string>();
        }
    }
    models.load(std::move(loadedModels));

    driveSyncEnabled.load(d.boolean(driveSyncEnabled.key()));
    driveRootPath.load(text(driveRootPath.key(), ""));
    driveSubfolder.load(text(driveSubfolder.key(), "Murmelode"));
    driveIncludeMedia.load(d.boolean(driveIncludeMedia.key()));
    driveIncludeTranscript.load(d.boolean(driveIncludeTranscript.key()));
}

std::shared_ptr<AppSettings> AppSettings::shared() {
    auto& state = sharedState();
    std::lock_guard lock(state.mutex);
    if (!state.instance) {
        if (!state.collaborators) throw std::logic_error("AppSettings::configureShared was not called");
        // Built under the lock, so two first callers cannot create two instances. If the
        // constructor throws, the instance stays null and the next call tries again.
        state.instance = std::make_shared<AppSettings>(*state.collaborators);
    }
    return state.instance;
}

void AppSettings::configureShared(Collaborators collaborators) {
    auto& state = sharedState();
    std::lock_guard lock(state.mutex);
    // Has to come before the move below, which takes the secrets pointer away. An AppSettings
    // instance that already exists is left as it is.
    Keychain::installShared(collaborators.secrets);
    state.collaborators = std::move(collaborators);
}

std::string AppSettings::model(TranscriptionProvider p) const {
    const auto& dict = models.get();
    auto it = dict.find(std::string(rawValue(p)));
    if (it != dict.end()) {
        auto trimmed = Text::trimSpacesAndTabs(it->second);
        // A blank entry counts as no entry: one made of a space and a tab trims to nothing, and
        // the default is used.
        if (!trimmed.empty()) return trimmed;
    }
    return defaultModel(p);
}

void AppSettings::setModel(std::string model, TranscriptionProvider p) {
    // Works on a copy of the dictionary, so the other providers' entries survive when it is
    // written back whole.
    auto dict = models.get();
    dict[std::string(rawValue(p))] = std::move(model);
    models.setAlways(std::move(dict));
}

SecretOutcome AppSettings::setAPIKey(std::string_view key, TranscriptionProvider p) {
    return storeAPIKey(keychain_, key, p);
}

SecretOutcome AppSettings::storeAPIKey(const Keychain& keychain, std::string_view key, TranscriptionProvider p) {
    auto trimmed = Text::trimWhitespaceAndNewlines(key);
    // A key of " abc" with a line break after it is stored as "abc"; a lone line break becomes
    // none rather than an empty secret.
    if (trimmed.empty()) return keychain.set(std::nullopt, apiKeyAccount(p));
    return keychain.set(trimmed, apiKeyAccount(p));
}

// Changing the prefix or a raw value would leave keys stored earlier under names that are no
// longer looked up.
std::string AppSettings::apiKeyAccount(TranscriptionProvider p) { return "apikey." + std::string(rawValue(p)); }

std::string AppSettings::defaultModel(TranscriptionProvider p) {
    switch (p) {
        case TranscriptionProvider::elevenLabs: return "scribe_v1";
        case TranscriptionProvider::openAI: return "gpt-4o-transcribe-diarize";
        case TranscriptionProvider::deepgram: return "nova-3";
        case TranscriptionProvider::apple:
        case TranscriptionProvider::assemblyAI: return "";
    }
    // Reached for a value outside the listed enumerators, since the switch has no default label.
    return "";
}

// The keys must match the names given to the settings in the constructor, or an entry has no
// effect on its setting. Text settings get their fallbacks at loading instead.
DefaultsStore::Dictionary AppSettings::registeredDefaults() {
    return {
        {"autoStopWhenZoomEnds", true},   {"showTimerInMenuBar", true}, {"includeMicrophone", true},
        {"followZoomMute", true},         {"videoFrameRate", 15},       {"autoTranscribe", true},
        {"detectSpeakers", true},         {"labelMyVoice", true},       {"driveIncludeMedia", true},
        {"driveIncludeTranscript", true},
    };
}

}  // namespace murmelode
