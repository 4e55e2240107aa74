/*
 * Builds each transcription failure in a named factory that composes the English sentence first
 * and then fills in the fields a caller can query. The constructor takes only the kind and the
 * message, so a field that a factory leaves alone keeps its default: no provider, status 0, empty
 * texts. Texts from a cloud provider or the keyring are cut to Text::maxOutsideMessageBytes before
 * they enter a message.
 */
#include "Transcription/TranscriptionError.h"

#include "Core/Text.h"

#include <utility>

namespace murmelode {

TranscriptionError::TranscriptionError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

TranscriptionError TranscriptionError::missingAPIKey(TranscriptionProvider provider) {
    TranscriptionError e(Kind::missingAPIKey, "Add your " + std::string(displayName(provider)) +
                                                  " API key in Settings \u203A Transcription.");
    e.missingProvider_ = provider;
    return e;
}

TranscriptionError TranscriptionError::keyringUnreadable(TranscriptionProvider provider, const SecretOutcome& outcome) {
    std::string why;
    switch (outcome.kind) {
        case SecretOutcome::Kind::unavailable: why = "no keyring is running on this desktop"; break;
        case SecretOutcome::Kind::locked: why = "the keyring is locked. Unlock it and try again"; break;
        case SecretOutcome::Kind::failed:
        case SecretOutcome::Kind::done: why = Text::truncateUtf8(outcome.detail, Text::maxOutsideMessageBytes); break;
    }
    TranscriptionError e(Kind::keyringUnreadable, "Murmelode couldn't read your " + std::string(displayName(provider)) +
                                                      " API key from the keyring: " + why + ".");
    e.missingProvider_ = provider;
    // The message holds the shortened text, while this field keeps the outcome's detail in full
    // for all kinds of outcome.
    e.detail_ = outcome.detail;
    return e;
}

TranscriptionError TranscriptionError::unsupportedLanguage(std::string language) {
    TranscriptionError e(Kind::unsupportedLanguage,
                         "Apple on-device transcription doesn't support \u201C" + language + "\u201D on this Mac.");
    e.detail_ = std::move(language);
    return e;
}

TranscriptionError TranscriptionError::api(std::string provider, int status, std::string message) {
    // The provider's text reaches the record's lastError: a server must not decide its size.
    message = Text::truncateUtf8(message, Text::maxOutsideMessageBytes);
    // Composed before the strings are moved into the fields, because a moved-from string has no
    // dependable content. Status 401 with the text "bad key" from "OpenAI" reads "OpenAI error
    // 401: bad key".
    TranscriptionError e(Kind::api, provider + " error " + std::to_string(status) + ": " + message);
    e.provider_ = std::move(provider);
    e.status_ = status;
    e.detail_ = std::move(message);
    return e;
}

TranscriptionError TranscriptionError::badResponse(std::string provider) {
    TranscriptionError e(Kind::badResponse, provider + " returned a response Murmelode couldn't read.");
    e.provider_ = std::move(provider);
    return e;
}

TranscriptionError TranscriptionError::requiresNewerMacOS() {
    return TranscriptionError(
        Kind::requiresNewerMacOS,
        "Apple on-device transcription needs macOS 26 or later. Choose a cloud engine in Settings.");
}

TranscriptionError TranscriptionError::noSpeech() {
    return TranscriptionError(Kind::noSpeech, "No speech was found in this recording.");
}

}  // namespace murmelode
