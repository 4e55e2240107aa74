/*
 * Turns recording formats, qualities and device lists into picker titles and rows, and decides
 * which dependent controls show or are enabled. These are plain functions of their arguments, with
 * no state and no widgets. The Recording pane calls the row builders again when a device list
 * changes, and the visibility rules again when a setting or the accessibility status does.
 */
#include "Views/Settings/RecordingDecisions.h"

namespace murmelode::settings {

std::string_view formatTitle(CaptureFormat format) {
    switch (format) {
        case CaptureFormat::audio: return "Audio only (.m4a)";
        case CaptureFormat::video: return "Audio + screen video (.mp4)";
    }
    return "";
}

// The sizes follow from the bit rate: 128 kbps is 16 kB a second, or 57.6 MB an hour, and 256 kbps
// doubles that to 115.2 MB.
std::string_view qualityTitle(AudioQuality quality) {
    switch (quality) {
        case AudioQuality::standard: return "Standard – AAC 128 kbps (~60 MB/hour)";
        case AudioQuality::high: return "High – AAC 256 kbps (~115 MB/hour)";
        case AudioQuality::lossless: return "Lossless – Apple Lossless (~1 GB/hour)";
    }
    return "";
}

std::vector<PickerRow<std::int64_t>> screenRows(const std::vector<ScreenListEntry>& screens) {
    // The automatic row comes first and is there even when no screen was found.
    std::vector<PickerRow<std::int64_t>> rows{{"Automatic – the screen the pointer is on", 0}};
    for (const auto& s : screens) {
        // An identifier of 0 would stand for "automatic".
        if (s.displayID == 0) continue;
        rows.push_back({s.name + " – " + std::to_string(s.width) + "×" + std::to_string(s.height),
                        static_cast<std::int64_t>(s.displayID)});
    }
    return rows;
}

std::vector<PickerRow<std::int64_t>> frameRateRows() {
    return {{"10 fps – smallest files", 10}, {"15 fps – recommended", 15}, {"30 fps – smooth", 30}};
}

std::vector<PickerRow<std::string>> microphoneRows(const std::vector<MicrophoneListEntry>& microphones) {
    std::vector<PickerRow<std::string>> rows{{"System default", ""}};
    for (const auto& m : microphones) {
        // An entry without an id has no value of its own to be stored under, so it gets no row.
        if (m.id.empty()) continue;
        rows.push_back({m.label, m.id});
    }
    return rows;
}

OutputRows outputRows(CaptureFormat format) {
    const bool video = format == CaptureFormat::video;
    return {video, video};
}

bool followZoomMuteEnabled(bool includeMicrophone) { return includeMicrophone; }

bool accessibilityHintShown(bool followZoomMute, Permissions::Status accessibility) {
    // Any status but granted counts as lacking the permission.
    return followZoomMute && accessibility != Permissions::Status::granted;
}

}  // namespace murmelode::settings
