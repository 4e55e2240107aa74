/*
 * Renders a transcript as plain text, Markdown or SRT subtitles, and converts it to and from JSON.
 * The three renderings walk the segments in stored order, resolve speakers through name() and
 * clean the finished string, so broken bytes in a title, name or text cannot reach the output. For
 * storage, encodeTranscript writes what toJson builds, and decodeTranscript passes parsed text to
 * transcriptFromJson, turning its decoding errors into an empty result.
 */
#include "Core/Transcript.h"

#include "Core/Formatters.h"
#include "Core/JsonCoding.h"
#include "Core/Recording.h"
#include "Core/Text.h"

#include <algorithm>

namespace murmelode {

std::vector<std::string> Transcript::speakers() const {
    std::vector<std::string> labels;
    for (const auto& segment : segments) {
        // The linear search keeps the order of first appearance, which a sorted set would lose.
        if (segment.speaker && std::find(labels.begin(), labels.end(), *segment.speaker) == labels.end())
            labels.push_back(*segment.speaker);
    }
    return labels;
}

// No label gives no name. A stored name that is empty or only spaces and tabs counts as not given,
// so the label shows instead.
std::optional<std::string> Transcript::name(const std::optional<std::string>& label) const {
    if (!label) return std::nullopt;
    if (auto it = speakerNames.find(*label); it != speakerNames.end()) {
        auto trimmed = Text::trimSpacesAndTabs(it->second);
        if (!trimmed.empty()) return trimmed;
    }
    return label;
}

std::string Transcript::plainText(bool timestamps) const {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // The separator goes before every segment but the first, so the text has no trailing blank
        // line.
        if (i > 0) out += "\n\n";
        if (timestamps) out += "[" + Formatters::timestamp(segment.start) + "] ";
        if (auto speaker = name(segment.speaker)) out += *speaker + ": ";
        out += segment.text;
    }
    return Text::sanitizeUtf8(out);
}

std::string Transcript::markdown(const Recording& recording) const {
    std::string out = "# " + recording.title + "\n\n";
    out += "- **Date:** " + Formatters::longDate(recording.startedAt) + "\n";
    out += "- **Duration:** " + Formatters::durationText(recording.duration) + "\n";
    auto labels = speakers();
    if (!labels.empty()) {
        out += "- **Speakers:** ";
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) out += ", ";
            // name() is empty only for a missing label, and speakers() returns only present ones,
            // so the dereference always has a value.
            out += *name(labels[i]);
        }
        out += "\n";
    }
    out += "- **Transcribed with:** " + engine;
    if (model) out += " (" + *model + ")";
    out += "\n\n---\n\n";
    for (const auto& segment : segments) {
        // The bold span opened here closes after the colon below, with or without a speaker
        // between them.
        out += "**[" + Formatters::timestamp(segment.start) + "]";
        if (auto speaker = name(segment.speaker)) out += " " + *speaker;
        out += ":** " + segment.text + "\n\n";
    }
    return Text::sanitizeUtf8(out);
}

// Cue times come from the segment: one from 2.0 to 2.2 seconds is shown until 2.5, while one
// ending at 3.0 keeps its end.
std::string Transcript::srt() const {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        // The previous cue has already ended its own line, so this newline makes the blank line
        // that separates SRT cues.
        if (i > 0) out += "\n";
        // Every cue lasts at least half a second.
        double end = segment.end > segment.start + 0.5 ? segment.end : segment.start + 0.5;
        out += std::to_string(i + 1) + "\n";
        out += Formatters::srtTime(segment.start) + " --> " + Formatters::srtTime(end) + "\n";
        if (auto speaker = name(segment.speaker)) out += *speaker + ": ";
        out += segment.text + "\n";
    }
    return Text::sanitizeUtf8(out);
}

// Missing optional values are left out rather than written as null. "segments" and "speakerNames"
// are written even when empty, because transcriptFromJson requires both keys.
nlohmann::json toJson(const Transcript& t) {
    using namespace JsonCoding;
    Json j = Json::object();
    j["createdAt"] = date(t.createdAt);
    j["engine"] = string(t.engine);
    if (t.language) j["language"] = string(*t.language);
    if (t.model) j["model"] = string(*t.model);
    Json segments = Json::array();
    for (const auto& s : t.segments) {
        Json o = Json::object();
        o["end"] = s.end;
        o["id"] = uuid(s.id);
        if (s.speaker) o["speaker"] = string(*s.speaker);
        o["start"] = s.start;
        o["text"] = string(s.text);
        segments.push_back(std::move(o));
    }
    j["segments"] = std::move(segments);
    Json names = Json::object();
    // Keys are cleaned first so that two labels that differ only in broken bytes
    // become one key instead of a duplicate.
    for (const auto& [label, name] : t.speakerNames) names[Text::sanitizeUtf8(label)] = string(name);
    j["speakerNames"] = std::move(names);
    return j;
}

Transcript transcriptFromJson(const nlohmann::json& json) {
    using namespace JsonCoding;
    const auto& o = requireObject(json, "transcript");
    Transcript t;
    t.createdAt = requireDate(o, "createdAt");
    t.engine = requireString(o, "engine");
    t.language = optionalString(o, "language");
    t.model = optionalString(o, "model");
    const auto& segments = requireKey(o, "segments");
    // Checked before the loop because iterating a JSON object would walk its values, and null
    // would pass as a transcript without segments.
    if (!segments.is_array()) throw JsonDecodingError("\"segments\" is not an array");
    for (const auto& element : segments) {
        const auto& s = requireObject(element, "segment");
        TranscriptSegment segment;
        segment.id = requireUuid(s, "id");
        segment.start = requireNumber(s, "start");
        segment.end = requireNumber(s, "end");
        segment.speaker = optionalString(s, "speaker");
        segment.text = requireString(s, "text");
        t.segments.push_back(std::move(segment));
    }
    const auto& names = requireObject(requireKey(o, "speakerNames"), "\"speakerNames\"");
    for (const auto& [label, name] : names.items()) {
        // Tested first so that a wrong type raises JsonDecodingError, which decodeTranscript
        // catches, and not the JSON library's own type error.
        if (!name.is_string()) throw JsonDecodingError("a speaker name is not a string");
        t.speakerNames[label] = name.get<std::string>();
    }
    return t;
}

std::string encodeTranscript(const Transcript& transcript) { return JsonCoding::write(toJson(transcript)); }

// Unreadable JSON and JSON that breaks a transcript rule both give no value, so callers cannot
// tell them apart; other exceptions pass through.
std::optional<Transcript> decodeTranscript(std::string_view text) {
    auto json = JsonCoding::read(text);
    if (!json) return std::nullopt;
    try {
        return transcriptFromJson(*json);
    } catch (const JsonDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace murmelode
