#pragma once

#include "Transcription/Sleeper.h"
#include "Transcription/SpeechEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// AssemblyAI's asynchronous interface: upload, create a job, poll it every 4 s,
// then read its utterances (or, failing those, its sentences).
class AssemblyAIEngine : public SpeechEngine {
public:
    static constexpr double pollInterval = 4;
    // Polling stops after this long (one last poll is made), so a job that never
    // finishes cannot hold up quitting for ever.
    static constexpr double pollLimit = 14400;
    static constexpr std::string_view timeLimitMessage = "The transcription did not finish within 4 hours.";

    // `base`: the version-2 API base, e.g. "https://api.assemblyai.com/v2", without
    // a trailing slash. `sleeper` times the polls.
    explicit AssemblyAIEngine(std::string base = defaultBase(), std::shared_ptr<Sleeper> sleeper = nullptr);

    // Endpoints' address for the provider + "/v2".
    static std::string baseFor(const std::string& address);
    static std::string defaultBase();
    const std::string& base() const { return base_; }

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override;

    // The job object sent to create the transcript job.
    static nlohmann::json jobObject(const EngineRequest& request, const std::string& uploadURL);
    // The utterances of a completed job as segments; none when the job has no
    // non-empty array of utterance objects (the sentences are asked for then).
    static std::optional<std::vector<TranscriptSegment>> utteranceSegments(const nlohmann::json& job);
    // The segments grouped from a sentences answer.
    static std::vector<TranscriptSegment> sentenceSegments(const nlohmann::json& answer);

private:
    std::string base_;
    std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace murmelode
