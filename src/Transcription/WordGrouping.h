#pragma once

#include "Core/Transcript.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// One short timed piece from a provider: a word, or a sentence.
struct TimedPiece {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker;
};

// Joins consecutive pieces into segments. A new segment starts when the speaker
// changes, after a pause of more than 1.5 s, or when a segment longer than 40 s
// ends a sentence. Blank pieces are skipped; pieces beginning with , . ? ! : ;
// are joined without `joiner`. Characters compare as whole graphemes.
std::vector<TranscriptSegment> groupWords(const std::vector<TimedPiece>& pieces, std::string_view joiner);

}  // namespace murmelode
