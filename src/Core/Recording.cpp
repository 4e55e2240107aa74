/*
 * Turns a record into JSON text and back, and hashes it for unordered containers. Encoding runs
 * from encodeRecording through toJson to the shared writer. Decoding runs from decodeRecording
 * through recordingFromJson, whose decoding error becomes an empty result. The folder is left out
 * of the JSON but counts in the hash, so a decoded record holds "/" until its caller sets the real
 * folder. A new persisted field has to be added to toJson, recordingFromJson and the hash alike.
 */
#include "Core/Recording.h"

#include "Core/JsonCoding.h"

namespace murmelode {

std::vector<std::filesystem::path> Recording::audioSourceURLs() const {
    std::vector<std::filesystem::path> urls;
    if (hasMeetingTrack) urls.push_back(folder / "Source" / "meeting-audio.m4a");
    if (hasMicrophoneTrack) urls.push_back(folder / "Source" / "microphone.m4a");
    return urls;
}

nlohmann::json toJson(const Recording& r) {
    using namespace JsonCoding;
    Json j = Json::object();
    if (r.driveSyncedAt) j["driveSyncedAt"] = date(*r.driveSyncedAt);
    j["duration"] = r.duration;
    j["hasMeetingTrack"] = r.hasMeetingTrack;
    j["hasMicrophoneTrack"] = r.hasMicrophoneTrack;
    j["hasVideo"] = r.hasVideo;
    j["id"] = uuid(r.id);
    if (r.lastError) j["lastError"] = string(*r.lastError);
    if (r.mediaFileName) j["mediaFileName"] = string(*r.mediaFileName);
    j["source"] = std::string(rawValue(r.source));
    j["startedAt"] = date(r.startedAt);
    j["state"] = std::string(rawValue(r.state));
    j["title"] = string(r.title);
    if (r.transcriptEngine) j["transcriptEngine"] = string(*r.transcriptEngine);
    j["transcriptState"] = std::string(rawValue(r.transcriptState));
    return j;
}

Recording recordingFromJson(const nlohmann::json& json) {
    using namespace JsonCoding;
    const auto& o = requireObject(json, "recording");
    Recording r;
    // The first field that fails throws, so a partly filled record never reaches the caller.
    r.id = requireUuid(o, "id");
    r.title = requireString(o, "title");
    r.source = requireEnum<RecordingSource>(o, "source");
    r.startedAt = requireDate(o, "startedAt");
    r.duration = requireNumber(o, "duration");
    r.mediaFileName = optionalString(o, "mediaFileName");
    r.hasVideo = requireBool(o, "hasVideo");
    r.hasMicrophoneTrack = requireBool(o, "hasMicrophoneTrack");
    r.hasMeetingTrack = requireBool(o, "hasMeetingTrack");
    r.state = requireEnum<ProcessingState>(o, "state");
    r.transcriptState = requireEnum<TranscriptState>(o, "transcriptState");
    r.transcriptEngine = optionalString(o, "transcriptEngine");
    r.lastError = optionalString(o, "lastError");
    r.driveSyncedAt = optionalDate(o, "driveSyncedAt");
    return r;
}

std::string encodeRecording(const Recording& recording) { return JsonCoding::write(toJson(recording)); }

// Only decoding errors become none; another exception, such as running out of memory, still
// reaches the caller.
std::optional<Recording> decodeRecording(std::string_view text) {
    auto json = JsonCoding::read(text);
    if (!json) return std::nullopt;
    try {
        return recordingFromJson(*json);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace murmelode

namespace {
template <typename T>
void combine(std::size_t& seed, const T& value) {
    // The shifted copies of the old seed make the result depend on the order of the calls, so
    // swapping two values gives a different hash in general.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
// Has to stand above the optional overload, which finds it by ordinary lookup for an optional
// date.
void combine(std::size_t& seed, const murmelode::Date& value) { combine(seed, value.time_since_epoch().count()); }
template <typename T>
void combine(std::size_t& seed, const std::optional<T>& value) {
    // The presence flag goes in first: an absent value adds one step, a present one adds two.
    combine(seed, value.has_value());
    if (value) combine(seed, *value);
}
}  // namespace

std::size_t std::hash<murmelode::Recording>::operator()(const murmelode::Recording& r) const noexcept {
    std::size_t seed = 0;
    combine(seed, r.id);
    combine(seed, r.title);
    combine(seed, r.source);
    combine(seed, r.startedAt);
    combine(seed, r.duration);
    combine(seed, r.mediaFileName);
    combine(seed, r.hasVideo);
    combine(seed, r.hasMicrophoneTrack);
    combine(seed, r.hasMeetingTrack);
    combine(seed, r.state);
    combine(seed, r.transcriptState);
    combine(seed, r.transcriptEngine);
    combine(seed, r.lastError);
    combine(seed, r.driveSyncedAt);
    // Follows path equality: "a//b" and "a/b" compare equal and hash equal, as the defaulted
    // operator== requires.
    combine(seed, std::filesystem::hash_value(r.folder));
    return seed;
}
