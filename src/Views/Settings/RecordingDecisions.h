#pragma once

#include "Control/Permissions.h"
#include "Core/SettingsEnums.h"
#include "Recording/DeviceLists.h"
#include "Views/Settings/SettingsDecisions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::settings {

inline constexpr std::string_view outputFooter =
    "Zoom recordings film just the Zoom meeting window, wherever it is – even if you move it to another screen. "
    "“Record Mac Audio” films the screen chosen above. In-person meetings are always audio only.";
inline constexpr std::string_view microphoneFooter =
    "When you mute yourself in Zoom, Murmelode mutes your microphone in the recording too, so the recording matches "
    "what the meeting heard. For meeting rooms, an external or conference microphone in the middle of the table "
    "gives the best transcripts.";
inline constexpr std::string_view accessibilityHint = "Needs the Accessibility permission";

std::string_view formatTitle(CaptureFormat format);
std::string_view qualityTitle(AudioQuality quality);

// "Automatic – the screen the pointer is on" (0), then "name – W×H" per screen.
std::vector<PickerRow<std::int64_t>> screenRows(const std::vector<ScreenListEntry>& screens);
// 10, 15 and 30 fps.
std::vector<PickerRow<std::int64_t>> frameRateRows();
// "System default" (""), then each microphone by its label, valued by its id.
std::vector<PickerRow<std::string>> microphoneRows(const std::vector<MicrophoneListEntry>& microphones);

// The screen and frame-rate pickers show only for video; hiding them changes no value.
struct OutputRows {
    bool screen = false;
    bool frameRate = false;
    bool operator==(const OutputRows&) const = default;
};
OutputRows outputRows(CaptureFormat format);

// "Follow Zoom's mute button" is greyed while the microphone is left out.
bool followZoomMuteEnabled(bool includeMicrophone);
// The hint row shows while following Zoom's mute without accessibility.
bool accessibilityHintShown(bool followZoomMute, Permissions::Status accessibility);

}  // namespace murmelode::settings
