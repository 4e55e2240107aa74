/*
 * Resolves the address of a provider: an override from the lookup if it holds something usable,
 * else the built-in public one. The lookup runs anew on each address() call; nothing is cached.
 */
#include "Transcription/Endpoints.h"

#include "Core/Text.h"

#include <utility>

namespace murmelode {

Endpoints::Endpoints(Lookup lookup) : lookup_(std::move(lookup)) {}

std::string_view Endpoints::publicAddress(TranscriptionProvider provider) {
    switch (provider) {
        case TranscriptionProvider::elevenLabs: return "https://api.elevenlabs.io";
        case TranscriptionProvider::assemblyAI: return "https://api.assemblyai.com";
        case TranscriptionProvider::openAI: return "https://api.openai.com";
        case TranscriptionProvider::deepgram: return "https://api.deepgram.com";
        case TranscriptionProvider::apple: return "";
    }
    return "";
}

std::string Endpoints::key(TranscriptionProvider provider) { return "endpoint." + std::string(rawValue(provider)); }

std::string Endpoints::address(TranscriptionProvider provider) const {
    if (lookup_) {
        if (auto value = lookup_(key(provider))) {
            // Engines append paths that start with "/", so trailing slashes must go. A value of
            // only blanks or slashes, such as " // ", ends up empty and falls through to the
            // public address.
            std::string address = Text::trimWhitespaceAndNewlines(*value);
            while (!address.empty() && address.back() == '/') address.pop_back();
            if (!address.empty()) return address;
        }
    }
    return std::string(publicAddress(provider));
}

}  // namespace murmelode
