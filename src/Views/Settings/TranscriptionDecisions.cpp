/*
 * Turns a transcription provider, language choice, keyring outcome or flag into the texts, symbols
 * and yes/no answers a transcription pane needs, without touching a widget. Most functions are a
 * switch or a comparison on the provider and keep no state, so they can be called in any order.
 * The on-device provider `apple` is the special case throughout: no key page, no account section,
 * no speaker toggle, and a warning when the language is left automatic. Keyring failures share one
 * reason text, which the save and read messages wrap in their own sentence.
 */
#include "Views/Settings/TranscriptionDecisions.h"

#include "Core/AppSettings.h"
#include "Core/Text.h"

namespace murmelode::settings {

using P = TranscriptionProvider;

// The views returned here point at string literals, so they stay valid for the whole run. The
// switch has no default, which lets a compiler warn when a new provider is not handled; the return
// after it only serves values outside the enum.
std::string_view providerTitle(P p) {
    switch (p) {
        case P::apple: return "Apple On-Device (free, private)";
        case P::elevenLabs: return "ElevenLabs Scribe";
        case P::assemblyAI: return "AssemblyAI";
        case P::openAI: return "OpenAI";
        case P::deepgram: return "Deepgram";
    }
    return "";
}

std::string_view providerDetail(P p) {
    switch (p) {
        case P::apple:
            return "Runs entirely on your Mac – nothing leaves the computer and it costs nothing. Supports English and "
                   "Hebrew. Cannot tell speakers apart by itself, but can still label your microphone vs. the other "
                   "participants.";
        case P::elevenLabs:
            return "Excellent accuracy in Hebrew and English, automatic language detection and speaker detection (up "
                   "to 32 speakers). Handles long meetings in one pass. Recommended.";
        case P::assemblyAI:
            return "Very accurate, strong speaker detection, automatic language detection, handles long meetings in "
                   "one pass.";
        case P::openAI:
            return "GPT-4o transcription with speaker detection. Long meetings are split into ~20 minute parts, so "
                   "speaker labels may not stay consistent between parts.";
        case P::deepgram:
            return "Very fast, good speaker detection. Check that your chosen model supports Hebrew if you need it.";
    }
    return "";
}

std::string_view modelHint(P p) {
    switch (p) {
        case P::apple: return "";
        case P::elevenLabs: return "e.g. scribe_v1, scribe_v2";
        case P::assemblyAI: return "Leave empty for AssemblyAI's default model";
        case P::openAI: return "gpt-4o-transcribe-diarize (speakers) or whisper-1";
        case P::deepgram: return "e.g. nova-3, nova-2, whisper-large";
    }
    return "";
}

std::string_view languageTitle(TranscriptionLanguage l) {
    switch (l) {
        case TranscriptionLanguage::automatic: return "Auto-detect";
        case TranscriptionLanguage::english: return "English";
        case TranscriptionLanguage::hebrew: return "Hebrew";
    }
    return "";
}

// The raw value is part of the stored key, so changing it or the prefix leaves an already stored
// page unread.
std::string apiKeyPageKey(P p) { return "apiKeyPage." + std::string(rawValue(p)); }

std::optional<std::string> apiKeyPage(P p, const DefaultsStore* defaults) {
    std::string_view fallback;
    switch (p) {
        // Returns before the store is consulted, so a configured page has no effect for this
        // provider.
        case P::apple: return std::nullopt;
        case P::elevenLabs: fallback = "https://elevenlabs.io/app/settings/api-keys"; break;
        case P::assemblyAI: fallback = "https://www.assemblyai.com/app/api-keys"; break;
        case P::openAI: fallback = "https://platform.openai.com/api-keys"; break;
        case P::deepgram: fallback = "https://console.deepgram.com/"; break;
    }
    if (defaults) {
        // Only a web address: the link is handed to the desktop to open.
        if (auto configured = defaults->string(apiKeyPageKey(p));
            configured && configured->starts_with("https://") && configured->size() > 8 &&
            configured->find_first_of(" \t\r\n") == std::string::npos)
            return *configured;
    }
    return std::string(fallback);
}

// accountFooter has no case for `apple` and would speak of an upload for it too, so this check
// must guard the section.
bool accountSectionShown(P p) { return p != P::apple; }

std::string accountHeader(P p) { return std::string(displayName(p)) + " account"; }

std::string accountFooter(P p) {
    return "Cloud engines upload the meeting audio to " + std::string(displayName(p)) +
           " for transcription and bill your account per minute of audio.";
}

std::string apiKeyPlaceholder(P p) { return "Paste your " + std::string(displayName(p)) + " API key"; }

std::string modelPlaceholder(P p) {
    auto model = AppSettings::defaultModel(p);
    return model.empty() ? "Default" : model;
}

SymbolText keyStatus(bool savedKey) {
    if (savedKey) return {"checkmark.seal.fill", Tint::green, "Key saved in your Mac's Keychain"};
    return {"key", Tint::orange, "No key saved yet"};
}

// A problem outranks the saved state: with a key saved and a problem text given, the warning is
// shown and not the green seal.
SymbolText keyStatus(bool savedKey, std::string_view problem) {
    if (problem.empty()) return keyStatus(savedKey);
    return {"exclamationmark.triangle.fill", Tint::orange, std::string(problem)};
}

namespace {
std::string keyringReason(const SecretOutcome& outcome) {
    switch (outcome.kind) {
        case SecretOutcome::Kind::unavailable: return "no keyring (Secret Service) is running on this desktop";
        case SecretOutcome::Kind::locked: return "the keyring is locked and was not unlocked";
        case SecretOutcome::Kind::failed:
        // `done` has no wording of its own and, like `failed`, ends in the quoted detail, which is
        // cut to a limit of 300.
        case SecretOutcome::Kind::done: break;
    }
    return "the keyring answered \u201C" + Text::truncateUtf8(outcome.detail, 300) + "\u201D";
}
}  // namespace

// The full stop is added here, so the reasons must not end in one.
std::string keySaveFailure(const SecretOutcome& outcome) { return "Key not saved: " + keyringReason(outcome) + "."; }

std::string keyReadFailure(const SecretOutcome& outcome) {
    return "Couldn't read the saved key: " + keyringReason(outcome) + ".";
}

bool saveEnabled(std::string_view apiKey) { return !apiKey.empty(); }

std::optional<std::string> languageWarning(P p, TranscriptionLanguage l, std::string_view locale) {
    // Both conditions must hold: `apple` with Hebrew picked gives no warning, nor does a cloud
    // provider on automatic.
    if (p != P::apple || l != TranscriptionLanguage::automatic) return std::nullopt;
    return "Apple On-Device can't detect the language by itself – it will use your Mac's language (" +
           std::string(locale) + "). Pick English or Hebrew to be sure.";
}

bool detectSpeakersEnabled(P p) { return p != P::apple; }
// The exact opposite of detectSpeakersEnabled, so the note appears just when the toggle is off
// limits; change the two together.
bool speakerNoteShown(P p) { return p == P::apple; }

}  // namespace murmelode::settings
