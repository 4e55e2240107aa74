#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace murmelode {

// The whole input of one engine call; engines only read it.
struct EngineRequest {
    // Mono speech audio (".m4a") in the service's temporary folder.
    std::filesystem::path audio;
    // Length of `audio` in seconds.
    double duration = 0;
    // "en" or "he"; none lets the engine detect the language.
    std::optional<std::string> language;
    bool diarize = false;
    // The provider's model name from the settings; may be empty.
    std::string model;
    // Empty when none is stored. Never log it.
    std::string apiKey;
    // An in-person recording; only the on-device engine reads it.
    bool farField = false;
};

}  // namespace murmelode
