#pragma once

#include "Transcription/SpeechAudioExporter.h"
#include "Transcription/SpeechEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace murmelode {

// OpenAI's audio transcriptions: one multipart request per file; audio longer than
// the part length plus a minute is cut into parts first, each sent on its own.
class OpenAIEngine : public SpeechEngine {
public:
    // One part of a split file, in seconds of the whole file.
    struct Part {
        double start = 0;
        double length = 0;

        bool operator==(const Part&) const = default;
    };

    // A last part shorter than this is folded into the one before it.
    static constexpr double shortestPart = 1;

    // `chunkSeconds`: the part length. `exporter` cuts the parts and measures files.
    OpenAIEngine(double chunkSeconds, std::shared_ptr<SpeechAudioExporter> exporter,
                 std::string address = defaultAddress());

    static std::string defaultAddress();
    double chunkSeconds() const { return chunkSeconds_; }
    const std::string& address() const { return address_; }

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override;

    // The parts of audio `duration` seconds long; empty when it is sent whole.
    static std::vector<Part> plan(double duration, double chunkSeconds);
    // "diarized_json", "verbose_json" or "json", from the model name.
    static std::string responseFormat(const std::string& model);
    // The text fields of the form, in order.
    static std::vector<std::pair<std::string, std::string>> formFields(const EngineRequest& request);
    // The timed segments of an answer; none when it has no non-empty array of
    // segment objects (its whole text is used then).
    static std::optional<std::vector<TranscriptSegment>> timedSegments(const nlohmann::json& answer);

private:
    // Sends one file and returns its segments on that file's own timeline.
    std::vector<TranscriptSegment> transcribeFile(const std::filesystem::path& file, const EngineRequest& request,
                                                  const CancellationToken& cancellation) const;

    double chunkSeconds_;
    std::shared_ptr<SpeechAudioExporter> exporter_;
    std::string address_;
};

}  // namespace murmelode
