/*
 * Derives what a recording shows of its status, and which colour each speaker gets, from the
 * values passed in alone. statusChips appends to one list in a fixed order, and the quiet states
 * (ready, no transcript) add nothing, so the list may be empty. The palette functions turn a
 * speaker's place in the list into a named colour, which color resolves for the current appearance
 * through Style.
 */
#include "Views/Components/StatusChips.h"

#include <algorithm>

namespace murmelode {

// A failed recording with a running transcript and a video gives "Failed", "Transcribing",
// "Video".
std::vector<StatusChipSpec> statusChips(const Recording& r) {
    std::vector<StatusChipSpec> chips;
    switch (r.state) {
        case ProcessingState::recording: chips.push_back({"Recording", "record.circle", SystemColor::red}); break;
        case ProcessingState::processing: chips.push_back({"Saving", "hourglass", SystemColor::orange}); break;
        case ProcessingState::ready: break;
        case ProcessingState::failed:
            chips.push_back({"Failed", "exclamationmark.triangle.fill", SystemColor::red});
            break;
    }
    switch (r.transcriptState) {
        case TranscriptState::none: break;
        case TranscriptState::running: chips.push_back({"Transcribing", "waveform", SystemColor::purple}); break;
        case TranscriptState::done: chips.push_back({"Transcript", "text.quote", SystemColor::blue}); break;
        case TranscriptState::failed:
            chips.push_back({"Transcript failed", "exclamationmark.bubble", SystemColor::orange});
            break;
    }
    if (r.driveSyncedAt) chips.push_back({"Drive", "icloud.and.arrow.up.fill", SystemColor::green});
    if (r.hasVideo) chips.push_back({"Video", "video.fill", SystemColor::gray});
    return chips;
}

namespace SpeakerPalette {

// The order is part of the result: moving an entry recolours the speakers at that place.
const std::vector<SystemColor>& colors() {
    static const std::vector<SystemColor> palette{
        SystemColor::blue,  SystemColor::orange, SystemColor::purple, SystemColor::teal, SystemColor::pink,
        SystemColor::green, SystemColor::indigo, SystemColor::brown,  SystemColor::mint, SystemColor::red,
    };
    return palette;
}

SystemColor colorFor(const std::optional<std::string>& speaker, const std::vector<std::string>& speakers) {
    if (!speaker || speakers.empty()) return SystemColor::secondary;
    auto it = std::find(speakers.begin(), speakers.end(), *speaker);
    if (it == speakers.end()) return SystemColor::secondary;
    // The twelfth speaker has index 11, and 11 % 10 = 1 gives orange, the same as the second.
    return colors()[std::size_t(it - speakers.begin()) % colors().size()];
}

QColor color(const std::optional<std::string>& speaker, const std::vector<std::string>& speakers) {
    return Style::color(colorFor(speaker, speakers));
}

}  // namespace SpeakerPalette

}  // namespace murmelode
