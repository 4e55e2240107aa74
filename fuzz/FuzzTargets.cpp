/*
 * Feeds arbitrary bytes to the decoders and answer parsers and aborts on the first broken rule.
 * The two stored-file entry points decode, write and decode again, comparing the results; the
 * provider entry points parse JSON through answer(), convert it to segments and pass them to
 * checkSegments, which wraps them in a Transcript for checkRenderings. Input that a decoder or the
 * JSON parser rejects counts as a pass there, so rules apply only to what was accepted. Nothing is
 * carried from one call to the next, so a failing input can be replayed alone. targets() lists the
 * entry points by name.
 */
#include "FuzzTargets.h"

#include "Core/Recording.h"
#include "Core/RecordingStore.h"
#include "Core/Text.h"
#include "Core/Transcript.h"
#include "Transcription/AssemblyAIEngine.h"
#include "Transcription/DeepgramEngine.h"
#include "Transcription/ElevenLabsEngine.h"
#include "Transcription/Http.h"
#include "Transcription/OpenAIEngine.h"
#include "Transcription/TranscriptionError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::fuzz {

namespace {

// Aborting, rather than throwing, means no handler further up can swallow a broken rule. The flush
// comes first because abort does not promise to write out buffered streams.
[[noreturn]] void fail(const char* rule) {
    std::fprintf(stderr, "fuzz check failed: %s\n", rule);
    std::fflush(stderr);
    std::abort();
}

// Unlike assert, this does not depend on NDEBUG, so the rules also hold in optimised builds.
void check(bool holds, const char* rule) {
    if (!holds) fail(rule);
}

// A view, not a copy: it is valid only while the caller's bytes are. The explicit size keeps zero
// bytes inside the input.
std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The answer as the HTTP routine hands it to an engine: parsed JSON, or nothing
// (a body that is not JSON never reaches an engine).
std::optional<nlohmann::json> answer(const std::uint8_t* data, std::size_t size) {
    // The false turns exceptions off, so bad input gives a discarded value instead. The JSON
    // literal null is not discarded, so engines do get it, as they get bare numbers, strings and
    // arrays.
    auto parsed = nlohmann::json::parse(text(data, size), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Floor rounds towards the past even before 1970: half a second before the epoch becomes -1 s,
// where truncation would give 0. The round-trip checks rely on this matching what the encoder
// writes.
Date wholeSeconds(Date date) {
    return std::chrono::time_point_cast<Date::duration>(std::chrono::floor<std::chrono::seconds>(date));
}

// A fixed recording, so the Markdown varies with the transcript alone. The dash in the title puts
// a multi-byte character into each rendering of it.
Recording sampleRecording() {
    Recording r;
    r.id = *Uuid::parse("6F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8");
    r.title = "Zoom Meeting \u2013 Mar 4, 2025";
    r.startedAt = *parseIso8601("2025-03-04T09:15:00Z");
    r.duration = 3725;
    r.folder = "/library/2025-03-04 09-15 Zoom Meeting";
    return r;
}

// What the writers of "Transcript.md", "Transcript.txt" and the SRT export must
// give for any segments: valid UTF-8, and text exactly when there are segments.
void checkRenderings(const Transcript& transcript) {
    const bool none = transcript.segments.empty();
    const std::string plain = transcript.plainText(false);
    const std::string stamped = transcript.plainText(true);
    const std::string srt = transcript.srt();
    const std::string markdown = transcript.markdown(sampleRecording());
    check(
        Text::isValidUtf8(plain) && Text::isValidUtf8(stamped) && Text::isValidUtf8(srt) && Text::isValidUtf8(markdown),
        "renderings are valid UTF-8");
    // Even a segment with blank text must leave a line here and a cue in the SRT. The plain text
    // has no such rule and is checked for its encoding only.
    check(stamped.empty() == none, "timestamped text is empty exactly without segments");
    check(srt.empty() == none, "SRT is empty exactly without segments");
    check(none || (srt.starts_with("1\n") && srt.ends_with("\n")), "SRT starts with cue 1 and ends a line");
    // Checked without segments too: the title and the rule must be there for an empty transcript.
    check(markdown.starts_with("# ") && markdown.find("\n\n---\n\n") != std::string::npos,
          "Markdown has its title and rule");

    // Comparing each speaker with the later ones only is enough, since that covers each pair once.
    const auto speakers = transcript.speakers();
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        check(std::find(speakers.begin() + static_cast<std::ptrdiff_t>(i) + 1, speakers.end(), speakers[i]) ==
                  speakers.end(),
              "speakers are distinct");
        check(transcript.name(speakers[i]).has_value(), "every speaker has a name");
    }
}

// Segments an engine returns: finite times, and through the renderings unharmed.
void checkSegments(const std::vector<TranscriptSegment>& segments, bool grouped) {
    for (const auto& s : segments) {
        // NaN or infinity would spoil the timestamps that the renderings below derive from these
        // times.
        check(std::isfinite(s.start) && std::isfinite(s.end), "segment times are finite");
        check(Text::isValidUtf8(s.text), "segment text is valid UTF-8");
        // Grouped pieces were trimmed and blank ones skipped.
        if (grouped) check(!s.text.empty() && Text::trimSpacesAndTabs(s.text) == s.text, "grouped text is trimmed");
    }
    // The engine name is a placeholder; the segments are what is under test.
    Transcript transcript;
    transcript.engine = "Fuzz";
    transcript.segments = segments;
    checkRenderings(transcript);
}

}  // namespace

void recordingJson(const std::uint8_t* data, std::size_t size) {
    auto recording = RecordingStore::decodeRecording(text(data, size));
    if (!recording) return;
    check(recording->folder == "/", "a decoded record has the root folder");
    const auto sources = recording->audioSourceURLs();
    // Each flag converts to 0 or 1, so the expected count is 0, 1 or 2.
    check(sources.size() == std::size_t(recording->hasMeetingTrack) + std::size_t(recording->hasMicrophoneTrack),
          "one audio source per track flag");

    // Whatever was read can be written, and reads back as the same record with
    // its dates cut to whole seconds.
    const std::string written = RecordingStore::encode(*recording);
    auto back = RecordingStore::decodeRecording(written);
    check(back.has_value(), "a written record reads back");
    // Comparing with the raw record would fail for a date such as 09:15:00.7, which is written as
    // 09:15:00. Both dates are cut, the sync date only when there is one.
    Recording expected = *recording;
    expected.startedAt = wholeSeconds(expected.startedAt);
    if (expected.driveSyncedAt) expected.driveSyncedAt = wholeSeconds(*expected.driveSyncedAt);
    check(*back == expected, "a record survives writing and reading");
    // Comparing the texts as well catches an encoder whose output changes on each pass though the
    // records compare equal.
    check(RecordingStore::encode(*back) == written, "writing a record again gives the same text");
}

void transcriptJson(const std::uint8_t* data, std::size_t size) {
    auto transcript = RecordingStore::decodeTranscript(text(data, size));
    if (!transcript) return;
    checkRenderings(*transcript);

    const std::string written = RecordingStore::encode(*transcript);
    auto back = RecordingStore::decodeTranscript(written);
    check(back.has_value(), "a written transcript reads back");
    // Fields are compared in groups, so the message tells which part was lost. Only createdAt is
    // allowed to change, by losing its fraction of a second.
    check(back->engine == transcript->engine && back->model == transcript->model &&
              back->language == transcript->language && back->createdAt == wholeSeconds(transcript->createdAt),
          "the transcript's fields survive writing and reading");
    check(back->segments == transcript->segments, "segments survive writing and reading");
    check(back->speakerNames == transcript->speakerNames, "speaker names survive writing and reading");
    check(RecordingStore::encode(*back) == written, "writing a transcript again gives the same text");
}

void elevenLabsAnswer(const std::uint8_t* data, std::size_t size) {
    auto json = answer(data, size);
    if (!json) return;
    // The second argument is the recording's length, which the fallback segment uses as its end.
    // 42.5 has an exact binary form, so comparing it with == below is reliable.
    auto segments = ElevenLabsEngine::segments(*json, 42.5);
    // Only the whole-text fallback makes a segment that is not grouped.
    const bool whole = segments.size() == 1 && segments[0].start == 0 && segments[0].end == 42.5 &&
                       !segments[0].speaker && json->is_object() && json->contains("text") &&
                       json->at("text") == segments[0].text;
    // Fallback text is taken over as it came, so it may be blank or have spaces around it; the
    // grouped rule would wrongly reject it.
    checkSegments(segments, !whole);
}

void assemblyAIAnswer(const std::uint8_t* data, std::size_t size) {
    auto json = answer(data, size);
    if (!json) return;
    // Both conversions run on the same answer, whether or not it has utterances, so one input
    // exercises both. Utterance text need not be trimmed; sentence text must be.
    if (auto utterances = AssemblyAIEngine::utteranceSegments(*json)) checkSegments(*utterances, false);
    checkSegments(AssemblyAIEngine::sentenceSegments(*json), true);
}

void openAIAnswer(const std::uint8_t* data, std::size_t size) {
    auto json = answer(data, size);
    if (!json) return;
    if (auto segments = OpenAIEngine::timedSegments(*json)) {
        checkSegments(*segments, false);
        // This trim also covers newlines, unlike the grouped rule, but empty text is allowed here.
        for (const auto& s : *segments)
            check(Text::trimWhitespaceAndNewlines(s.text) == s.text, "OpenAI segment text is trimmed");
    }
}

void deepgramAnswer(const std::uint8_t* data, std::size_t size) {
    auto json = answer(data, size);
    if (!json) return;
    EngineRequest request;
    request.duration = 42.5;
    // The same answer is converted both ways, so speaker data in it must be dropped when
    // diarization is off.
    for (bool diarize : {false, true}) {
        request.diarize = diarize;
        auto segments = DeepgramEngine::segments(*json, request);
        checkSegments(segments, false);
        for (const auto& s : segments) check(diarize || !s.speaker, "no speaker labels without diarization");
    }
}

void httpErrorAnswer(const std::uint8_t* data, std::size_t size) {
    // Without this, data[0] would be read from nothing and size - 1 would wrap round to a huge
    // length.
    if (size == 0) return;
    // The key has 0 to 39 bytes, capped by what is left. With a first byte of 45 and 20 bytes in
    // all, 45 % 40 gives a 5-byte key and leaves a 14-byte body; with 3 bytes in all, the key
    // takes 2 and the body is empty.
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 40, size - 1);
    const std::string_view key = text(data + 1, keyLength);
    const std::string_view body = text(data + 1 + keyLength, size - 1 - keyLength);

    const std::string message = Http::errorAnswerMessage(body, key);
    check(Text::isValidUtf8(message), "the message is valid UTF-8");
    // A key of the usual letters, digits and dashes never shows in a message.
    const bool plainKey =
        key.size() >= 4 && std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        });
    // Very short keys are exempt because a single letter, say, can turn up in ordinary wording by
    // chance.
    if (plainKey) check(message.find(key) == std::string::npos, "the API key is not in the message");
    // A body without a message of its own gives at most 300 bytes, each invalid
    // one widened to U+FFFD.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    // U+FFFD takes three bytes in UTF-8, hence 300 × 3 = 900. JSON objects are left out because
    // they may carry a message of their own.
    if (parsed.is_discarded() || !parsed.is_object()) check(message.size() <= 900, "the fallback is bounded");

    auto error = TranscriptionError::api("OpenAI", 400, message);
    check(std::string_view(error.what()).starts_with("OpenAI error 400: "), "the error names provider and status");
}

std::span<const Target> targets() {
    // Static storage keeps the returned span valid after the call. The size must follow the list:
    // a larger one would leave entries with null pointers.
    static constexpr std::array<Target, 7> all{{
        {"recording_json", &recordingJson},
        {"transcript_json", &transcriptJson},
        {"elevenlabs_answer", &elevenLabsAnswer},
        {"assemblyai_answer", &assemblyAIAnswer},
        {"openai_answer", &openAIAnswer},
        {"deepgram_answer", &deepgramAnswer},
        {"http_error_answer", &httpErrorAnswer},
    }};
    return all;
}

}  // namespace murmelode::fuzz
