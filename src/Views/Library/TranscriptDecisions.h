#pragma once

// What the transcript view shows, as plain functions of the loaded transcript,
// the recording's transcript state, the provider and the player's position.

#include "Core/Recording.h"
#include "Core/SettingsEnums.h"
#include "Core/Transcript.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmelode::Library {

inline constexpr const char* transcriptHeading = "Transcript";
inline constexpr const char* speakersCaption = "Speakers";
inline constexpr const char* emptyTranscriptSymbol = "text.bubble";
inline constexpr const char* emptyTranscriptTitle = "No transcript yet";
inline constexpr const char* renameFieldPlaceholder = "Name";
inline constexpr const char* renameSaveButton = "Save";
inline constexpr const char* timestampHelp = "Play from here";
inline constexpr const char* speakerChipSymbol = "pencil";
inline constexpr std::size_t speakerPaletteSize = 10;

// ---- the section ----

enum class TranscriptSection { transcript, nothing, emptyState };
// A loaded transcript always shows; without one, nothing while a transcription
// runs, else the empty state.
TranscriptSection transcriptSection(bool transcriptLoaded, TranscriptState state);
// "Click Transcribe to create one with <provider>."
std::string emptyTranscriptDescription(TranscriptionProvider provider);
// "· <engine>", beside the heading.
std::string engineLine(const Transcript& transcript);

// ---- speakers ----

// The palette colour of a label: its first place in `speakers`, wrapping after
// the palette's ten colours; none (the secondary colour) for no label or one
// not in the list.
std::optional<std::size_t> speakerColourIndex(const std::optional<std::string>& speaker,
                                              const std::vector<std::string>& speakers);

struct SpeakerChip {
    std::string label;
    std::string name;  // trimmed given name, else the label
    std::optional<std::size_t> colour;
};
// One chip per speaker in order of first appearance; no chips: no speakers bar.
std::vector<SpeakerChip> speakerChips(const Transcript& transcript);

// The speakers bar's rename popover: at most one open, on the chip of `editing`.
class SpeakerRename {
public:
    // Opens (or moves) the popover onto the label, its field holding the
    // speaker's current name.
    void chipClicked(const std::string& label, const Transcript& transcript);
    // A click outside: closes without renaming; the draft stays.
    void dismissed() {
        editing_.reset();
        problem_.clear();
    }
    void setDraft(std::string text) { draft_ = std::move(text); }
    // Save or Return: the label and the draft exactly as typed, for
    // renameSpeaker; closes the popover. None when no popover is open.
    std::optional<std::pair<std::string, std::string>> save();
    // The rename just saved was not written: the popover stays open on the label
    // with the draft as typed and the reason under the field, until it closes or
    // opens again.
    void saveFailed(const std::string& label, std::string problem);
    const std::string& problem() const { return problem_; }

    bool isOpen(const std::string& label) const { return editing_ && *editing_ == label; }
    const std::optional<std::string>& editing() const { return editing_; }
    const std::string& draft() const { return draft_; }
    // "Rename <label>" (the label, not its name); empty while closed.
    std::string title() const;

private:
    std::optional<std::string> editing_;
    std::string draft_;
    std::string problem_;
};

// ---- segment rows ----

struct SegmentRowContent {
    std::string timestamp;                   // of the start
    std::optional<std::string> speakerLine;  // none: no speaker line
    std::optional<std::size_t> speakerColour;
    std::string text;
    bool rightToLeft = false;  // the text column aligns to the right
};
// `speakers` is Transcript::speakers(), computed once per transcript.
SegmentRowContent segmentRow(const TranscriptSegment& segment, const Transcript& transcript,
                             const std::vector<std::string>& speakers);
// The same without the text (left empty), for a row whose text is too large to copy.
SegmentRowContent segmentRowHeader(const TranscriptSegment& segment, const Transcript& transcript,
                                   const std::vector<std::string>& speakers);

// ---- the played segment ----

// start ≤ time < end while playing; nothing is current while paused. Non-finite
// times count as 0.
bool isCurrentSegment(const TranscriptSegment& segment, bool isPlaying, double time);

struct Playhead {
    bool isPlaying = false;
    double time = 0;
};

// The rows current at a playhead, found through an index of the segments by
// start time, so a tick costs a search rather than a pass over every row.
class SegmentHighlight {
public:
    SegmentHighlight() = default;
    explicit SegmentHighlight(const std::vector<TranscriptSegment>& segments);

    // Row numbers (indexes into the segments), ascending.
    std::vector<std::size_t> currentRows(const Playhead& playhead) const;
    // The rows whose highlight differs between two playheads, ascending: the
    // only rows a tick repaints.
    std::vector<std::size_t> changedRows(const Playhead& before, const Playhead& after) const;
    bool isCurrent(std::size_t row, const Playhead& playhead) const;

private:
    struct Span {
        double start;
        double end;
        std::size_t row;
    };
    std::vector<Span> byStart_;
    std::vector<double> maxEndSoFar_;  // the latest end among byStart_[0 … i]
};

}  // namespace murmelode::Library
