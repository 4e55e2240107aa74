#pragma once

#include "Transcription/SpeechEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// Deepgram's listen endpoint: the audio file is the body, every option is in the
// query, and the answer's utterances become segments.
class DeepgramEngine : public SpeechEngine {
public:
    explicit DeepgramEngine(std::string address = defaultAddress());

    static std::string defaultAddress();
    const std::string& address() const { return address_; }

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override;

    // The percent-encoded query, without the "?".
    static std::string query(const EngineRequest& request);
    // The segments of a successful answer.
    static std::vector<TranscriptSegment> segments(const nlohmann::json& answer, const EngineRequest& request);
    // The label of a speaker number: the decimal text of its integer value (a
    // fraction is cut off); none for anything that is not a number within the
    // range of a 64-bit integer.
    static std::optional<std::string> speakerLabel(const nlohmann::json& speaker);

private:
    std::string address_;
};

}  // namespace murmelode
