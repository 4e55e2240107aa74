#pragma once

#include "Core/Transcript.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace murmelode::bench {

// A meeting's segments as the benchmarks generate them: one every four seconds,
// 8 to 16 words of `vocabulary`, one of `speakers` speakers each.
inline std::vector<TranscriptSegment> generatedSegments(std::mt19937& rng, int count, int speakers,
                                                        const std::vector<std::string>& vocabulary) {
    std::vector<TranscriptSegment> segments;
    segments.reserve(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) {
        TranscriptSegment seg;
        seg.start = s * 4.0;
        seg.end = seg.start + 3.8;
        seg.speaker = "Speaker " + std::to_string(1 + rng() % static_cast<unsigned>(speakers));
        const int words = 8 + static_cast<int>(rng() % 9);
        for (int w = 0; w < words; ++w) {
            if (w) seg.text += ' ';
            seg.text += vocabulary[rng() % vocabulary.size()];
        }
        segments.push_back(std::move(seg));
    }
    return segments;
}

}  // namespace murmelode::bench
