/*
 * Uploads audio to a transcription endpoint and turns the JSON answer into timed segments. A
 * recording well over the chunk length is cut into parts, which are exported and sent one after
 * another, with their times shifted back onto the whole recording. Shorter ones go up as a single
 * file. Both paths share transcribeFile, which prefers the answer's timed segments and falls back
 * to its plain text.
 */
#include "Transcription/OpenAIEngine.h"

#include "Core/Text.h"
#include "Transcription/CloudEngineSupport.h"
#include "Transcription/Endpoints.h"
#include "Transcription/Http.h"
#include "Transcription/MultipartForm.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace murmelode {

namespace {

constexpr std::string_view provider = "OpenAI";

// Rounds to the nearest tick, since a plain cast would cut off the fraction and shift the cut.
std::int64_t ticks(double seconds) { return std::llround(seconds * SpeechTimeRange::timescale); }

}  // namespace

OpenAIEngine::OpenAIEngine(double chunkSeconds, std::shared_ptr<SpeechAudioExporter> exporter, std::string address)
    : chunkSeconds_(chunkSeconds), exporter_(std::move(exporter)), address_(std::move(address)) {
    if (!exporter_) throw std::invalid_argument("OpenAIEngine needs a speech-audio exporter.");
}

std::string OpenAIEngine::defaultAddress() {
    return std::string(Endpoints::publicAddress(TranscriptionProvider::openAI));
}

// An empty plan means the file is sent whole. With 600-second chunks, 660 seconds stays whole,
// while 1300 gives starts 0, 600 and 1200 with lengths 600, 600 and 100. If 100 were below
// shortestPart, the last two would merge into one part of 700, so a part can be longer than
// chunkSeconds.
std::vector<OpenAIEngine::Part> OpenAIEngine::plan(double duration, double chunkSeconds) {
    // A part length that is not a positive number would never end the loop.
    if (!std::isfinite(duration) || !std::isfinite(chunkSeconds) || chunkSeconds <= 0) return {};
    if (!(duration > chunkSeconds + 60)) return {};
    auto count = static_cast<std::size_t>(std::ceil(duration / chunkSeconds));
    std::vector<Part> parts;
    parts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        double start = chunkSeconds * static_cast<double>(i);
        parts.push_back(Part{start, std::min(duration - start, chunkSeconds)});
    }
    // Providers reject slivers; the last one goes with the part before it.
    if (parts.size() > 1 && parts.back().length < shortestPart) {
        double length = parts.back().length;
        parts.pop_back();
        parts.back().length += length;
    }
    return parts;
}

std::string OpenAIEngine::responseFormat(const std::string& model) {
    // Tested first, so a name that holds "diarize" gets this format even if it starts with
    // "whisper".
    if (model.find("diarize") != std::string::npos) return "diarized_json";
    if (model.starts_with("whisper")) return "verbose_json";
    return "json";
}

std::vector<std::pair<std::string, std::string>> OpenAIEngine::formFields(const EngineRequest& request) {
    std::string format = responseFormat(request.model);
    std::vector<std::pair<std::string, std::string>> fields = {{"model", request.model}, {"response_format", format}};
    if (request.model.find("diarize") != std::string::npos) fields.emplace_back("chunking_strategy", "auto");
    if (request.language) fields.emplace_back("language", *request.language);
    return fields;
}

std::optional<std::vector<TranscriptSegment>> OpenAIEngine::timedSegments(const nlohmann::json& answer) {
    namespace S = CloudEngineSupport;
    auto* segments = S::array(answer, "segments");
    // Returning nullopt, unlike an empty list, sends transcribeFile on to the plain text.
    if (!S::isNonEmptyArrayOfObjects(segments)) return std::nullopt;
    std::vector<TranscriptSegment> result;
    for (const auto& segment : *segments) {
        auto text = S::string(segment, "text");
        auto start = S::number(segment, "start");
        auto end = S::number(segment, "end");
        // A segment without text or either time is skipped; the others are kept.
        if (!text || !start || !end) continue;
        result.push_back(TranscriptSegment{Uuid::generate(), *start, *end, S::string(segment, "speaker"),
                                           Text::trimWhitespaceAndNewlines(*text)});
    }
    return result;
}

std::vector<TranscriptSegment> OpenAIEngine::transcribeFile(const std::filesystem::path& file,
                                                            const EngineRequest& request,
                                                            const CancellationToken& cancellation) const {
    // Checked before the file is read, so a key with a line break inside fails without building
    // the upload.
    std::string key = Http::checkedAPIKey(request.apiKey, provider);

    MultipartForm form;
    for (const auto& [name, value] : formFields(request)) form.add(name, value);
    form.addFile(file.filename().string(), CloudEngineSupport::readFile(file));

    HttpRequest http;
    http.method = "POST";
    http.url = address_ + "/v1/audio/transcriptions";
    http.timeoutInterval = 60;
    http.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", form.contentType()}};
    // The same checked string as in the header, so an echoed key matches and can be replaced in
    // error text.
    http.secret = key;
    // Must come after the last part and before the send. The header above depends only on the
    // boundary, so it may be set earlier.
    form.close();

    nlohmann::json answer = Http::send(http, form.body, provider, cancellation);
    if (auto segments = timedSegments(answer)) return std::move(*segments);

    auto text = CloudEngineSupport::string(answer, "text");
    if (text && !text->empty()) {
        // Plain text carries no times, so a single segment spans the file that was sent; for an
        // exported part that is the part's own length.
        double length = exporter_->duration(file);
        return {TranscriptSegment{Uuid::generate(), 0, length, std::nullopt, *text}};
    }
    return {};
}

std::vector<TranscriptSegment> OpenAIEngine::transcribe(const EngineRequest& request, const EngineProgress& progress,
                                                        const CancellationToken& cancellation) const {
    std::vector<Part> parts = plan(request.duration, chunkSeconds_);
    if (parts.empty()) {
        progress.report("Transcribing with OpenAI\u2026");
        return transcribeFile(request.audio, request, cancellation);
    }

    const std::filesystem::path folder = request.audio.parent_path();
    const std::string count = std::to_string(parts.size());
    std::vector<TranscriptSegment> result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        progress.report("Transcribing with OpenAI \u2013 part " + std::to_string(i + 1) + " of " + count + "\u2026");
        const Part& part = parts[i];
        std::filesystem::path partFile = folder / ("part-" + std::to_string(i) + ".m4a");
        // The export takes no token, so a cancellation is caught here before each one starts.
        cancellation.throwIfCancelled();
        exporter_->exportSpeechAudio(request.audio, partFile, SpeechTimeRange{ticks(part.start), ticks(part.length)});
        for (auto& segment : transcribeFile(partFile, request, cancellation)) {
            // The answer counts from the start of the part file. In a part that begins at 600, a
            // segment at 12.5 moves to 612.5. Parts run in order, so their segments are appended
            // in recording order.
            segment.start += part.start;
            segment.end += part.start;
            result.push_back(std::move(segment));
        }
    }
    return result;
}

}  // namespace murmelode
