/*
 * Uploads a recording to ElevenLabs as a multipart form and builds segments from the timed words
 * that come back. transcribe() checks the key, fills the form with the fields from formFields()
 * and the file, sends it and passes the answer to segments(). Words are grouped there; the plain
 * text serves only when no word is usable.
 */
#include "Transcription/ElevenLabsEngine.h"

#include "Transcription/CloudEngineSupport.h"
#include "Transcription/Endpoints.h"
#include "Transcription/Http.h"
#include "Transcription/MultipartForm.h"
#include "Transcription/WordGrouping.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace murmelode {

namespace {

constexpr std::string_view provider = "ElevenLabs";

}  // namespace

ElevenLabsEngine::ElevenLabsEngine(std::string address) : address_(std::move(address)) {}

std::string ElevenLabsEngine::defaultAddress() {
    return std::string(Endpoints::publicAddress(TranscriptionProvider::elevenLabs));
}

std::vector<std::pair<std::string, std::string>> ElevenLabsEngine::formFields(const EngineRequest& request) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"model_id", request.model},
        {"diarize", request.diarize ? "true" : "false"},
        {"timestamps_granularity", "word"},
        {"tag_audio_events", "false"},
    };
    // Without a language the field is left out altogether, not sent empty.
    if (request.language) fields.emplace_back("language_code", *request.language);
    return fields;
}

std::vector<TranscriptSegment> ElevenLabsEngine::segments(const nlohmann::json& answer, double duration) {
    namespace S = CloudEngineSupport;
    // Collects the usable words first, since whether there are any decides between grouping and
    // the whole-text fallback.
    std::vector<TimedPiece> pieces;
    if (auto* words = S::array(answer, "words")) {
        for (const auto& word : *words) {
            if (!word.is_object()) continue;
            auto type = S::string(word, "type");
            // Entries of another type are dropped, such as spacing, because groupWords() is given
            // " " as the separator. An entry without a string type counts as a word.
            if (type && *type != "word") continue;
            auto text = S::string(word, "text");
            auto start = S::number(word, "start");
            auto end = S::number(word, "end");
            // A word needs its text and both times; the speaker is optional and stays none when
            // missing or not a string.
            if (!text || !start || !end) continue;
            pieces.push_back(TimedPiece{*text, *start, *end, S::string(word, "speaker_id")});
        }
    }
    if (!pieces.empty()) return groupWords(pieces, " ");

    auto text = S::string(answer, "text");
    // The whole text becomes one segment from 0 to `duration` without a speaker. An answer with
    // neither words nor text gives no segments.
    if (text && !text->empty()) return {TranscriptSegment{Uuid::generate(), 0, duration, std::nullopt, *text}};
    return {};
}

std::vector<TranscriptSegment> ElevenLabsEngine::transcribe(const EngineRequest& request,
                                                            const EngineProgress& progress,
                                                            const CancellationToken& cancellation) const {
    std::string key = Http::checkedAPIKey(request.apiKey, provider);

    MultipartForm form;
    for (const auto& [name, value] : formFields(request)) form.add(name, value);
    // The file is read whole into the form here, so an unreadable file throws before the status
    // text appears.
    form.addFile(request.audio.filename().string(), CloudEngineSupport::readFile(request.audio));

    HttpRequest http;
    http.method = "POST";
    http.url = address_ + "/v1/speech-to-text";
    http.timeoutInterval = 60;
    // The content type comes from the form because it must name the same boundary that separates
    // the parts in the body.
    http.headers = {{"xi-api-key", key}, {"Content-Type", form.contentType()}};
    http.secret = key;

    progress.report("Uploading to ElevenLabs & transcribing\u2026");

    // Closing comes after the last part and before the body is sent, since a multipart body ends
    // with a final boundary.
    form.close();
    nlohmann::json answer = Http::send(http, form.body, provider, cancellation);
    return segments(answer, request.duration);
}

}  // namespace murmelode
