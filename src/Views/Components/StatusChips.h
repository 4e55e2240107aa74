#pragma once

#include "Core/Recording.h"
#include "Views/Components/Style.h"

#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// One chip of a recording's status: shown with StatusChip.
struct StatusChipSpec {
    std::string text;
    std::string symbol;
    SystemColor color;
    bool operator==(const StatusChipSpec&) const = default;
};

// The chips of a recording from its persisted states, at most one from each of
// processing state, transcript state, Drive copy and video, in that order. The
// texts of one list are distinct, so a list may be keyed by text. Pure.
std::vector<StatusChipSpec> statusChips(const Recording& recording);

// The ten colours speakers are told apart by, in order.
namespace SpeakerPalette {

const std::vector<SystemColor>& colors();
// The colour of `speaker` among `speakers` (labels in order of first appearance):
// the palette entry of its first position, cycling after ten; secondary when the
// speaker is absent or not in the list. Pure.
SystemColor colorFor(const std::optional<std::string>& speaker, const std::vector<std::string>& speakers);
QColor color(const std::optional<std::string>& speaker, const std::vector<std::string>& speakers);

}  // namespace SpeakerPalette

}  // namespace murmelode
