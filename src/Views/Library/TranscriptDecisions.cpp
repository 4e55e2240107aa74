/*
 * Decides what the transcript view shows, without touching widgets. Speakers get their colours
 * from their place in the transcript's speaker list, and segments become row contents with the
 * same list. SpeakerRename holds the state of the rename popover between a click, a save and a
 * failed save. SegmentHighlight is built once per transcript and then answers which rows are
 * current at a playhead and which rows differ between two.
 */
#include "Views/Library/TranscriptDecisions.h"

#include "Core/Formatters.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace murmelode::Library {

namespace {

// NaN or infinity becomes 0. This also keeps the sort and the searches below valid, since NaN has
// no place in an ordering.
double finiteOrZero(double seconds) { return std::isfinite(seconds) ? seconds : 0; }

}  // namespace

TranscriptSection transcriptSection(bool transcriptLoaded, TranscriptState state) {
    if (transcriptLoaded) return TranscriptSection::transcript;
    return state == TranscriptState::running ? TranscriptSection::nothing : TranscriptSection::emptyState;
}

std::string emptyTranscriptDescription(TranscriptionProvider provider) {
    return "Click Transcribe to create one with " + std::string(displayName(provider)) + ".";
}

std::string engineLine(const Transcript& transcript) { return "· " + transcript.engine; }

std::optional<std::size_t> speakerColourIndex(const std::optional<std::string>& speaker,
                                              const std::vector<std::string>& speakers) {
    if (!speaker || speakers.empty()) return std::nullopt;
    auto it = std::find(speakers.begin(), speakers.end(), *speaker);
    if (it == speakers.end()) return std::nullopt;
    // With ten colours, the speaker at index 3 gets colour 3, and the eleventh, at index 10, gets
    // 10 % 10 = 0 again.
    return static_cast<std::size_t>(std::distance(speakers.begin(), it)) % speakerPaletteSize;
}

std::vector<SpeakerChip> speakerChips(const Transcript& transcript) {
    const auto speakers = transcript.speakers();
    std::vector<SpeakerChip> chips;
    chips.reserve(speakers.size());
    for (const auto& label : speakers)
        chips.push_back({label, transcript.name(label).value_or(label), speakerColourIndex(label, speakers)});
    return chips;
}

void SpeakerRename::chipClicked(const std::string& label, const Transcript& transcript) {
    draft_ = transcript.name(label).value_or(label);
    editing_ = label;
    problem_.clear();
}

// Restores what save() cleared but leaves the draft alone, so the typed name is still there to
// correct.
void SpeakerRename::saveFailed(const std::string& label, std::string problem) {
    editing_ = label;
    problem_ = std::move(problem);
}

std::optional<std::pair<std::string, std::string>> SpeakerRename::save() {
    if (!editing_) return std::nullopt;
    // Copied before editing_ is reset. The caller needs the label again for saveFailed().
    std::pair<std::string, std::string> rename{*editing_, draft_};
    editing_.reset();
    problem_.clear();
    return rename;
}

std::string SpeakerRename::title() const { return editing_ ? "Rename " + *editing_ : std::string(); }

SegmentRowContent segmentRow(const TranscriptSegment& segment, const Transcript& transcript,
                             const std::vector<std::string>& speakers) {
    SegmentRowContent row = segmentRowHeader(segment, transcript, speakers);
    row.text = segment.text;
    return row;
}

SegmentRowContent segmentRowHeader(const TranscriptSegment& segment, const Transcript& transcript,
                                   const std::vector<std::string>& speakers) {
    SegmentRowContent row;
    row.timestamp = Formatters::timestamp(finiteOrZero(segment.start));
    if (segment.speaker) {
        row.speakerLine = transcript.name(segment.speaker);
        row.speakerColour = speakerColourIndex(segment.speaker, speakers);
    }
    // Judged from the segment's text even though the text itself is not copied into the row.
    row.rightToLeft = isRightToLeft(segment.text);
    return row;
}

bool isCurrentSegment(const TranscriptSegment& segment, bool isPlaying, double time) {
    if (!isPlaying) return false;
    const double t = finiteOrZero(time);
    // The end is excluded, so where one segment ends at 5.0 and the next starts there, time 5.0
    // belongs to the next alone.
    return finiteOrZero(segment.start) <= t && t < finiteOrZero(segment.end);
}

SegmentHighlight::SegmentHighlight(const std::vector<TranscriptSegment>& segments) {
    byStart_.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        byStart_.push_back({finiteOrZero(segments[i].start), finiteOrZero(segments[i].end), i});
    // Equal starts are ordered by row, which makes the order definite.
    std::sort(byStart_.begin(), byStart_.end(),
              [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.row < b.row; });
    maxEndSoFar_.reserve(byStart_.size());
    double latest = -INFINITY;
    for (const Span& s : byStart_) {
        // A running maximum, so it does not decrease along the index; currentRows() relies on this
        // to stop early.
        latest = std::max(latest, s.end);
        maxEndSoFar_.push_back(latest);
    }
}

std::vector<std::size_t> SegmentHighlight::currentRows(const Playhead& playhead) const {
    std::vector<std::size_t> rows;
    if (!playhead.isPlaying) return rows;
    const double t = finiteOrZero(playhead.time);
    // Every span starting at or before t, walked back until none can still reach past t.
    auto after = std::upper_bound(byStart_.begin(), byStart_.end(), t,
                                  [](double time, const Span& s) { return time < s.start; });
    // With spans 0-10, 2-3 and 4-6 at t = 5, all three start early enough and the walk goes 4-6
    // (taken), 2-3 (over), 0-10 (taken).
    for (auto i = static_cast<std::size_t>(std::distance(byStart_.begin(), after)); i-- > 0;) {
        // No span from here down ends after t. With spans 0-2, 2-4 and 4-6 at t = 5, the latest
        // end at index 1 is 4, so the walk stops there.
        if (maxEndSoFar_[i] <= t) break;
        if (t < byStart_[i].end) rows.push_back(byStart_[i].row);
    }
    // The walk found them by start time; the callers' set operations and binary searches need
    // ascending rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::size_t> SegmentHighlight::changedRows(const Playhead& before, const Playhead& after) const {
    const auto was = currentRows(before);
    const auto now = currentRows(after);
    std::vector<std::size_t> changed;
    // Keeps rows in exactly one of the two lists: {3} before and {3, 4} after gives {4}.
    std::set_symmetric_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(changed));
    return changed;
}

bool SegmentHighlight::isCurrent(std::size_t row, const Playhead& playhead) const {
    const auto rows = currentRows(playhead);
    return std::binary_search(rows.begin(), rows.end(), row);
}

}  // namespace murmelode::Library
