#pragma once

#include "Core/Date.h"
#include "Core/SettingsEnums.h"
#include "Core/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// What kind of meeting was recorded. Raw values equal the case names.
enum class RecordingSource { zoom, systemAudio, inPerson };
enum class ProcessingState { recording, processing, ready, failed };
enum class TranscriptState { none, running, done, failed };

template <>
struct EnumTraits<RecordingSource> {
    static constexpr std::array<RecordingSource, 3> all{RecordingSource::zoom, RecordingSource::systemAudio,
                                                        RecordingSource::inPerson};
    static constexpr std::array<std::string_view, 3> raw{"zoom", "systemAudio", "inPerson"};
};
template <>
struct EnumTraits<ProcessingState> {
    static constexpr std::array<ProcessingState, 4> all{ProcessingState::recording, ProcessingState::processing,
                                                        ProcessingState::ready, ProcessingState::failed};
    static constexpr std::array<std::string_view, 4> raw{"recording", "processing", "ready", "failed"};
};
template <>
struct EnumTraits<TranscriptState> {
    static constexpr std::array<TranscriptState, 4> all{TranscriptState::none, TranscriptState::running,
                                                        TranscriptState::done, TranscriptState::failed};
    static constexpr std::array<std::string_view, 4> raw{"none", "running", "done", "failed"};
};

// The label of a source: folder names and initial titles are built from it.
constexpr std::string_view title(RecordingSource source) {
    switch (source) {
        case RecordingSource::zoom: return "Zoom Meeting";
        case RecordingSource::systemAudio: return "Online Meeting";
        case RecordingSource::inPerson: return "In-Person Meeting";
    }
    return "";
}

// The icon name of a source in the menu and the library.
constexpr std::string_view symbol(RecordingSource source) {
    switch (source) {
        case RecordingSource::zoom: return "video.fill";
        case RecordingSource::systemAudio: return "macwindow";
        case RecordingSource::inPerson: return "person.3.fill";
    }
    return "";
}

// One recording's persisted record plus the folder it lives in. Only the store
// makes new records and writes "recording.json".
struct Recording {
    Uuid id;
    std::string title;
    RecordingSource source = RecordingSource::zoom;
    Date startedAt{};
    double duration = 0;  // seconds
    std::optional<std::string> mediaFileName;
    bool hasVideo = false;
    bool hasMicrophoneTrack = false;
    bool hasMeetingTrack = false;
    ProcessingState state = ProcessingState::recording;
    TranscriptState transcriptState = TranscriptState::none;
    std::optional<std::string> transcriptEngine;
    std::optional<std::string> lastError;
    std::optional<Date> driveSyncedAt;
    std::filesystem::path folder{"/"};  // never persisted; "/" until the store sets it

    // The audio tracks the flags say exist: meeting audio first, then the microphone.
    // Nothing checks the disk.
    std::vector<std::filesystem::path> audioSourceURLs() const;

    // All fifteen fields, folder included.
    bool operator==(const Recording&) const = default;
};

// The "recording.json" object. Optional fields without a value are left out.
nlohmann::json toJson(const Recording& recording);
// Strict: throws JsonDecodingError for a missing key, a wrong type, an unknown
// enumeration value or a bad date or identifier. `folder` is "/".
Recording recordingFromJson(const nlohmann::json& json);

// The file's text. Throws JsonEncodingError when the duration is not finite.
std::string encodeRecording(const Recording& recording);
// None when the text is not a valid record.
std::optional<Recording> decodeRecording(std::string_view text);

}  // namespace murmelode

template <>
struct std::hash<murmelode::Recording> {
    std::size_t operator()(const murmelode::Recording& r) const noexcept;
};
