/*
 * Transcribes a recording as a remote job: upload the audio, create a job that points at the
 * upload, poll it until it ends, then turn the answer into segments. The order is fixed because
 * each request needs the address or id returned by the one before. Utterances with speakers are
 * preferred; without them one more request fetches sentences, which groupWords() combines. The
 * same cancellation token goes into every request and every pause.
 */
#include "Transcription/AssemblyAIEngine.h"

#include "Transcription/CloudEngineSupport.h"
#include "Transcription/Endpoints.h"
#include "Transcription/Http.h"
#include "Transcription/PercentEncoding.h"
#include "Transcription/TranscriptionError.h"
#include "Transcription/WordGrouping.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace murmelode {

namespace {

constexpr std::string_view provider = "AssemblyAI";

// Shared by all four kinds of request, so the key is placed in one spot. It is the bare header
// value, with no scheme word such as "Bearer" before it.
HttpRequest makeRequest(std::string method, std::string url, const std::string& key) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeoutInterval = 60;
    request.headers = {{"authorization", key}};
    request.secret = key;
    return request;
}

}  // namespace

AssemblyAIEngine::AssemblyAIEngine(std::string base, std::shared_ptr<Sleeper> sleeper)
    : base_(std::move(base)), sleeper_(sleeper ? std::move(sleeper) : BootTimeSleeper::shared()) {}

// The address must come without a trailing slash, because "/v2" and later "/upload" are appended
// as they are.
std::string AssemblyAIEngine::baseFor(const std::string& address) { return address + "/v2"; }

std::string AssemblyAIEngine::defaultBase() {
    return baseFor(std::string(Endpoints::publicAddress(TranscriptionProvider::assemblyAI)));
}

nlohmann::json AssemblyAIEngine::jobObject(const EngineRequest& request, const std::string& uploadURL) {
    nlohmann::json job = {
        {"audio_url", uploadURL},
        {"speaker_labels", request.diarize},
        {"punctuate", true},
        {"format_text", true},
    };
    // Exactly one of the two language fields is sent: a given language switches detection off by
    // leaving it out.
    if (request.language)
        job["language_code"] = *request.language;
    else
        job["language_detection"] = true;
    // With no model named the field is left out, which leaves the choice to the service.
    if (!request.model.empty()) job["speech_model"] = request.model;
    return job;
}

// Nothing and an empty list mean different things to transcribe(). Nothing, for a missing or empty
// array, leads to the sentences request; a list, even one left empty because entries lacked text
// or times, is returned as the final result.
std::optional<std::vector<TranscriptSegment>> AssemblyAIEngine::utteranceSegments(const nlohmann::json& job) {
    namespace S = CloudEngineSupport;
    auto* utterances = S::array(job, "utterances");
    if (!S::isNonEmptyArrayOfObjects(utterances)) return std::nullopt;
    std::vector<TranscriptSegment> result;
    for (const auto& utterance : *utterances) {
        auto text = S::string(utterance, "text");
        auto start = S::number(utterance, "start");
        auto end = S::number(utterance, "end");
        if (!text || !start || !end) continue;
        // The service gives milliseconds and segments hold seconds: 2000 becomes 2.
        result.push_back(
            TranscriptSegment{Uuid::generate(), *start / 1000, *end / 1000, S::string(utterance, "speaker"), *text});
    }
    return result;
}

// Sentences carry no speaker here, so their pieces get none. An unusable answer leaves the list
// empty and does not throw by itself.
std::vector<TranscriptSegment> AssemblyAIEngine::sentenceSegments(const nlohmann::json& answer) {
    namespace S = CloudEngineSupport;
    std::vector<TimedPiece> pieces;
    auto* sentences = S::array(answer, "sentences");
    if (S::isNonEmptyArrayOfObjects(sentences)) {
        for (const auto& sentence : *sentences) {
            auto text = S::string(sentence, "text");
            auto start = S::number(sentence, "start");
            auto end = S::number(sentence, "end");
            if (!text || !start || !end) continue;
            pieces.push_back(TimedPiece{*text, *start / 1000, *end / 1000, std::nullopt});
        }
    }
    return groupWords(pieces, " ");
}

std::vector<TranscriptSegment> AssemblyAIEngine::transcribe(const EngineRequest& request,
                                                            const EngineProgress& progress,
                                                            const CancellationToken& cancellation) const {
    namespace S = CloudEngineSupport;
    // Comes first, so the key is checked before the audio is read or sent.
    std::string key = Http::checkedAPIKey(request.apiKey, provider);

    progress.report("Uploading to AssemblyAI\u2026");

    HttpRequest upload = makeRequest("POST", base_ + "/upload", key);
    upload.headers.emplace_back("Content-Type", "application/octet-stream");
    nlohmann::json uploaded;
    {
        // The block frees the audio bytes as soon as the upload is done; otherwise they would stay
        // in memory through all the polling.
        std::string audio = S::readFile(request.audio);
        uploaded = Http::send(upload, audio, provider, cancellation);
    }
    auto uploadURL = S::string(uploaded, "upload_url");
    if (!uploadURL) throw TranscriptionError::badResponse(std::string(provider));

    HttpRequest create = makeRequest("POST", base_ + "/transcript", key);
    create.headers.emplace_back("Content-Type", "application/json");
    std::string job = jobObject(request, *uploadURL).dump();
    nlohmann::json created = Http::send(create, job, provider, cancellation);
    auto id = S::string(created, "id");
    if (!id) throw TranscriptionError::badResponse(std::string(provider));

    progress.report("AssemblyAI is transcribing\u2026");

    // The id comes from the service, so it is encoded to stay one path segment: a slash in it
    // would otherwise change the path.
    const std::string jobURL = base_ + "/transcript/" + PercentEncoding::encodePathSegment(*id);
    const HttpRequest poll = makeRequest("GET", jobURL, key);
    const double pollingStarted = sleeper_->now();
    nlohmann::json completed;
    for (;;) {
        // The pause precedes each request, the first included, as a job just created is unlikely
        // to be done.
        sleeper_->sleep(pollInterval, cancellation);
        nlohmann::json answer = Http::send(poll, std::nullopt, provider, cancellation);
        auto status = S::string(answer, "status");
        // A missing status or one not named here means the job is still going, and the loop
        // continues.
        if (status == "completed") {
            completed = std::move(answer);
            break;
        }
        if (status == "error")
            throw TranscriptionError::api(std::string(provider), 0,
                                          S::string(answer, "error").value_or("unknown error"));
        // Checked after the answer has been read, so a job found completed is accepted even past
        // the limit. The limit counts from the start of polling, not from the upload.
        if (sleeper_->now() - pollingStarted >= pollLimit)
            throw TranscriptionError::api(std::string(provider), 0, std::string(timeLimitMessage));
    }

    if (auto segments = utteranceSegments(completed)) return std::move(*segments);

    const HttpRequest sentences = makeRequest("GET", jobURL + "/sentences", key);
    nlohmann::json answer = Http::send(sentences, std::nullopt, provider, cancellation);
    return sentenceSegments(answer);
}

}  // namespace murmelode
