/*
 * Sends a recording to Deepgram in one request and turns the answer into segments. transcribe()
 * checks the key, puts the options from query() in the URL, posts the raw file bytes and hands the
 * parsed answer to segments(). That prefers timed utterances and otherwise falls back to one
 * segment holding the whole transcript. The engine keeps nothing but its address between calls.
 */
#include "Transcription/DeepgramEngine.h"

#include "Transcription/CloudEngineSupport.h"
#include "Transcription/Endpoints.h"
#include "Transcription/Http.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace murmelode {

namespace {

constexpr std::string_view provider = "Deepgram";

}  // namespace

DeepgramEngine::DeepgramEngine(std::string address) : address_(std::move(address)) {}

std::string DeepgramEngine::defaultAddress() {
    return std::string(Endpoints::publicAddress(TranscriptionProvider::deepgram));
}

std::string DeepgramEngine::query(const EngineRequest& request) {
    std::vector<std::pair<std::string, std::string>> items = {
        {"model", request.model},
        {"smart_format", "true"},
        {"punctuate", "true"},
        {"utterances", "true"},
        {"diarize", request.diarize ? "true" : "false"},
    };
    // Exactly one of the two language items is sent: a fixed language, or the request to detect
    // it.
    if (request.language)
        items.emplace_back("language", *request.language);
    else
        items.emplace_back("detect_language", "true");
    return Http::queryString(items);
}

std::optional<std::string> DeepgramEngine::speakerLabel(const nlohmann::json& speaker) {
    // is_number_integer() is also true for unsigned values, so this branch takes only the signed
    // ones; the parser stores a plain 3 as unsigned and -1 as signed.
    if (speaker.is_number_integer() && !speaker.is_number_unsigned())
        return std::to_string(speaker.get<std::int64_t>());
    if (speaker.is_number_unsigned()) {
        auto value = speaker.get<std::uint64_t>();
        // Values above 2^63 - 1 are refused, which keeps the accepted range the same for each
        // number type.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::to_string(value);
    }
    if (speaker.is_number_float()) {
        // Truncation goes toward zero: 1.9 gives "1", and -0.5 gives "0" because the cast to an
        // integer drops the sign of zero.
        double value = std::trunc(speaker.get<double>());
        // 2^63 is exactly representable; every double below it converts safely.
        if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
            return std::nullopt;
        return std::to_string(static_cast<std::int64_t>(value));
    }
    return std::nullopt;
}

std::vector<TranscriptSegment> DeepgramEngine::segments(const nlohmann::json& answer, const EngineRequest& request) {
    namespace S = CloudEngineSupport;
    auto* results = S::object(answer, "results");
    if (!results) return {};

    auto* utterances = S::array(*results, "utterances");
    // One element that is not an object rejects the whole array and leads to the channels below.
    // An accepted array settles the result, even if each utterance in it is then skipped.
    if (S::isNonEmptyArrayOfObjects(utterances)) {
        std::vector<TranscriptSegment> result;
        for (const auto& utterance : *utterances) {
            auto text = S::string(utterance, "transcript");
            auto start = S::number(utterance, "start");
            auto end = S::number(utterance, "end");
            // An utterance without text or either time is left out; the others keep their order.
            if (!text || !start || !end) continue;
            std::optional<std::string> speaker;
            if (request.diarize) {
                auto it = utterance.find("speaker");
                if (it != utterance.end()) speaker = speakerLabel(*it);
            }
            result.push_back(TranscriptSegment{Uuid::generate(), *start, *end, speaker, *text});
        }
        return result;
    }

    // The fallback reads only the first alternative of the first channel. It has no times of its
    // own, so its segment spans 0 to the request's duration and carries no speaker.
    auto* channels = S::array(*results, "channels");
    if (!S::isNonEmptyArrayOfObjects(channels)) return {};
    auto* alternatives = S::array(channels->front(), "alternatives");
    if (!S::isNonEmptyArrayOfObjects(alternatives)) return {};
    auto text = S::string(alternatives->front(), "transcript");
    if (text && !text->empty()) return {TranscriptSegment{Uuid::generate(), 0, request.duration, std::nullopt, *text}};
    return {};
}

std::vector<TranscriptSegment> DeepgramEngine::transcribe(const EngineRequest& request, const EngineProgress& progress,
                                                          const CancellationToken& cancellation) const {
    // This throws on a key with a line break inside, before the file is read or a status is shown.
    std::string key = Http::checkedAPIKey(request.apiKey, provider);

    HttpRequest http;
    http.method = "POST";
    http.url = address_ + "/v1/listen?" + query(request);
    http.timeoutInterval = 60;
    http.headers = {{"Authorization", "Token " + key}, {"Content-Type", "audio/mp4"}};
    http.secret = key;

    progress.report("Uploading to Deepgram & transcribing\u2026");

    // `audio` must stay alive until send() returns, because the body is passed as a view of it.
    std::string audio = CloudEngineSupport::readFile(request.audio);
    nlohmann::json answer = Http::send(http, audio, provider, cancellation);
    return segments(answer, request);
}

}  // namespace murmelode
