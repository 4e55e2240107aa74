#pragma once

#include "Core/Recording.h"
#include "Core/SettingsEnums.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murmelode {

// Everything one capture records and where its tracks go. Built by the
// controller from the settings; the engine only reads it.
struct CaptureConfiguration {
    RecordingSource source = RecordingSource::systemAudio;
    // Also film the screen (for Zoom, the meeting window); ignored for inPerson.
    bool captureVideo = false;
    // Also record the microphone; inPerson always does.
    bool includeMicrophone = false;
    AudioQuality quality = AudioQuality::high;
    // Device to record; absent or empty means the default input.
    std::optional<std::string> microphoneID;
    // Frames per second; below 1 counts as 1.
    int frameRate = 15;
    // Display to film when filming a whole display; absent: the engine chooses.
    std::optional<std::uint32_t> displayID;
    std::filesystem::path meetingTrackURL;
    std::filesystem::path microphoneTrackURL;
    std::filesystem::path screenURL;

    bool needsMicrophone() const { return source == RecordingSource::inPerson || includeMicrophone; }
    bool recordsMeetingAudio() const { return source != RecordingSource::inPerson; }
    bool recordsVideo() const { return captureVideo && source != RecordingSource::inPerson; }
};

}  // namespace murmelode
