/*
 * Groups timed pieces of speech into transcript segments in a single pass over the input. One
 * segment is held open; each piece either extends it or closes it and opens the next, so the
 * output keeps the input's order. The texts are UTF-8, and punctuation is recognised at their
 * edges through an ICU break iterator.
 */
#include "Transcription/WordGrouping.h"

#include "Core/Text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <array>
#include <memory>

namespace murmelode {

namespace {

constexpr double pauseLimit = 1.5;
constexpr double longSegment = 40;
constexpr std::array<std::string_view, 3> sentenceEnds = {".", "?", "!"};
constexpr std::array<std::string_view, 6> noSpaceBefore = {",", ".", "?", "!", ":", ";"};

// The first and last grapheme of a text, found without walking the whole text
// (the open segment's text grows with every joined piece).
class Graphemes {
public:
    Graphemes() {
        UErrorCode status = U_ZERO_ERROR;
        iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // Without an iterator, edge() falls back to single bytes. ASCII punctuation still matches
        // then, as no byte of a multi-byte UTF-8 character equals an ASCII one.
        if (U_FAILURE(status)) iterator_.reset();
    }

    std::string_view first(std::string_view text) { return edge(text, true); }
    std::string_view last(std::string_view text) { return edge(text, false); }

private:
    std::string_view edge(std::string_view text, bool first) {
        if (text.empty()) return text;
        if (!iterator_) return first ? text.substr(0, 1) : text.substr(text.size() - 1);
        UErrorCode status = U_ZERO_ERROR;
        // Native indexes of a UTF-8 UText are byte offsets into `text`.
        UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) return first ? text.substr(0, 1) : text.substr(text.size() - 1);
        iterator_->setText(ut, status);
        std::string_view result;
        if (U_SUCCESS(status)) {
            if (first) {
                // The first boundary after offset 0 ends the first grapheme: an "e" with a
                // combining accent (3 bytes) gives 3, not 1.
                int32_t end = iterator_->following(0);
                if (end == icu::BreakIterator::DONE) end = static_cast<int32_t>(text.size());
                result = text.substr(0, static_cast<std::size_t>(end));
            } else {
                // The last boundary before the end starts the last grapheme: "Hi." has 3 bytes, so
                // this gives 2 and the result is ".".
                int32_t start = iterator_->preceding(static_cast<int32_t>(text.size()));
                if (start == icu::BreakIterator::DONE) start = 0;
                result = text.substr(static_cast<std::size_t>(start));
            }
        }
        utext_close(ut);
        return result;
    }

    std::unique_ptr<icu::BreakIterator> iterator_;
};

template <std::size_t N>
bool isOneOf(std::string_view grapheme, const std::array<std::string_view, N>& set) {
    for (auto s : set)
        if (grapheme == s) return true;
    return false;
}

}  // namespace

std::vector<TranscriptSegment> groupWords(const std::vector<TimedPiece>& pieces, std::string_view joiner) {
    std::vector<TranscriptSegment> result;
    std::optional<TranscriptSegment> open;
    Graphemes graphemes;

    for (const auto& piece : pieces) {
        std::string text = Text::trimSpacesAndTabs(piece.text);
        // A blank piece neither extends the open segment nor closes it, even when its speaker
        // differs.
        if (text.empty()) continue;

        if (open) {
            bool speakerChanged = piece.speaker != open->speaker;
            // Overlapping pieces give a negative gap, which never counts as a pause.
            bool paused = piece.start - open->end > pauseLimit;
            // Length alone doesn't split: a segment from 0 to 41 s ending in "and" keeps growing,
            // while one ending in "done." closes before this piece.
            bool sentenceDone =
                open->end - open->start > longSegment && isOneOf(graphemes.last(open->text), sentenceEnds);
            if (!speakerChanged && !paused && !sentenceDone) {
                // With a space as joiner, "Hello", "," and "world" become "Hello, world".
                if (!isOneOf(graphemes.first(text), noSpaceBefore)) open->text += joiner;
                open->text += text;
                open->end = piece.end;
                continue;
            }
            result.push_back(std::move(*open));
            open.reset();
        }
        TranscriptSegment segment;
        segment.start = piece.start;
        segment.end = piece.end;
        segment.speaker = piece.speaker;
        segment.text = std::move(text);
        open = std::move(segment);
    }
    // The loop stores a segment only when a later piece closes it, so the last one is stored here.
    if (open) result.push_back(std::move(*open));
    return result;
}

}  // namespace murmelode
