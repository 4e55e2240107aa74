#pragma once

#include "Core/SecretStore.h"
#include "Core/SettingsEnums.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace murmelode {

// The transcription failures shown to the user; what() is the English message.
class TranscriptionError : public std::runtime_error {
public:
    enum class Kind {
        missingAPIKey,
        keyringUnreadable,
        unsupportedLanguage,
        api,
        badResponse,
        requiresNewerMacOS,
        noSpeech
    };

    // "Add your <name> API key in Settings › Transcription."
    static TranscriptionError missingAPIKey(TranscriptionProvider provider);
    // The key could not be looked up (as opposed to there being none): "Murmelode
    // couldn't read your <name> API key from the keyring: <why>."
    static TranscriptionError keyringUnreadable(TranscriptionProvider provider, const SecretOutcome& outcome);
    // "Apple on-device transcription doesn't support “<language>” on this Mac."
    static TranscriptionError unsupportedLanguage(std::string language);
    // "<provider> error <status>: <message>"; provider is a display name. A message
    // longer than Text::maxOutsideMessageBytes is cut (on a character boundary).
    static TranscriptionError api(std::string provider, int status, std::string message);
    // "<provider> returned a response Murmelode couldn't read."
    static TranscriptionError badResponse(std::string provider);
    static TranscriptionError requiresNewerMacOS();
    static TranscriptionError noSpeech();

    Kind kind() const { return kind_; }
    // The provider of missingAPIKey and keyringUnreadable.
    std::optional<TranscriptionProvider> missingProvider() const { return missingProvider_; }
    // The display name of api and badResponse.
    const std::string& provider() const { return provider_; }
    // The HTTP status of api (0 for a failed remote job).
    int status() const { return status_; }
    // The provider's text of api, or the language of unsupportedLanguage.
    const std::string& detail() const { return detail_; }

private:
    TranscriptionError(Kind kind, const std::string& message);

    Kind kind_;
    std::optional<TranscriptionProvider> missingProvider_;
    std::string provider_;
    int status_ = 0;
    std::string detail_;
};

}  // namespace murmelode
