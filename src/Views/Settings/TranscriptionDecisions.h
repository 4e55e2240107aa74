#pragma once

#include "Core/DefaultsStore.h"
#include "Core/SecretStore.h"
#include "Core/SettingsEnums.h"
#include "Views/Settings/SettingsDecisions.h"

#include <optional>
#include <string>
#include <string_view>

namespace murmelode::settings {

// The engine picker's title, the text under it and the Model field's hint.
std::string_view providerTitle(TranscriptionProvider provider);
std::string_view providerDetail(TranscriptionProvider provider);
std::string_view modelHint(TranscriptionProvider provider);
std::string_view languageTitle(TranscriptionLanguage language);

// The provider's API-key page: the defaults' "apiKeyPage.<raw value>" when that is
// an https address, else the provider's own page; none for the on-device engine.
std::optional<std::string> apiKeyPage(TranscriptionProvider provider, const DefaultsStore* defaults = nullptr);
std::string apiKeyPageKey(TranscriptionProvider provider);

bool accountSectionShown(TranscriptionProvider provider);
std::string accountHeader(TranscriptionProvider provider);
std::string accountFooter(TranscriptionProvider provider);
std::string apiKeyPlaceholder(TranscriptionProvider provider);
// The default model, or "Default" when the engine picks its own.
std::string modelPlaceholder(TranscriptionProvider provider);
SymbolText keyStatus(bool savedKey);
// The status with the reason the last save or read did not happen, when there is one.
SymbolText keyStatus(bool savedKey, std::string_view problem);
// "Key not saved: <why>." and "Couldn't read the saved key: <why>."
std::string keySaveFailure(const SecretOutcome& outcome);
std::string keyReadFailure(const SecretOutcome& outcome);
// Save is off only for an empty field; a field of spaces deletes the stored key.
bool saveEnabled(std::string_view apiKey);

// The on-device warning naming the locale it will use; none when not needed.
std::optional<std::string> languageWarning(TranscriptionProvider provider, TranscriptionLanguage language,
                                           std::string_view resolvedLocaleIdentifier);

bool detectSpeakersEnabled(TranscriptionProvider provider);
bool speakerNoteShown(TranscriptionProvider provider);
inline constexpr std::string_view speakerNote =
    "Speaker detection needs a cloud engine (ElevenLabs, AssemblyAI, OpenAI or Deepgram).";
inline constexpr std::string_view speakersFooter =
    "“Label my microphone” works best with headphones. On laptop speakers your mic also hears the other participants, "
    "which can duplicate lines – turn it off in that case. You can rename any speaker in the Library afterwards.";
inline bool myNameShown(bool labelMyVoice) { return labelMyVoice; }

}  // namespace murmelode::settings
