#pragma once

#include "Core/Date.h"
#include "Core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

struct Recording;

// One timed piece of text with an optional speaker label.
struct TranscriptSegment {
    Uuid id = Uuid::generate();
    double start = 0;  // seconds from the beginning of the recording
    double end = 0;
    std::optional<std::string> speaker;
    std::string text;

    bool operator==(const TranscriptSegment&) const = default;
};

// A recording's transcript with its renderings. The renderings are byte-exact:
// exports, Drive copies and "Transcript.md" all come from them.
struct Transcript {
    std::string engine;
    std::optional<std::string> model;
    std::optional<std::string> language;
    Date createdAt{};
    std::vector<TranscriptSegment> segments;
    std::map<std::string, std::string> speakerNames;  // label -> name given by the user

    // Distinct labels in order of first appearance; unlabelled segments add nothing.
    std::vector<std::string> speakers() const;
    // The user's name for a label (trimmed of spaces and tabs) or the label itself.
    std::optional<std::string> name(const std::optional<std::string>& label) const;

    std::string plainText(bool timestamps) const;
    std::string markdown(const Recording& recording) const;
    std::string srt() const;
};

// The "transcript.json" object.
nlohmann::json toJson(const Transcript& transcript);
// Strict: throws JsonDecodingError when any rule fails.
Transcript transcriptFromJson(const nlohmann::json& json);

// Throws JsonEncodingError when a segment time is not finite.
std::string encodeTranscript(const Transcript& transcript);
std::optional<Transcript> decodeTranscript(std::string_view text);

}  // namespace murmelode
