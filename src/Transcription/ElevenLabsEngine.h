#pragma once

#include "Transcription/SpeechEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace murmelode {

// ElevenLabs speech-to-text: one multipart upload, answered with word timings
// that are grouped into segments.
class ElevenLabsEngine : public SpeechEngine {
public:
    // `address`: scheme and host without a path, e.g. Endpoints::address(...).
    explicit ElevenLabsEngine(std::string address = defaultAddress());

    static std::string defaultAddress();
    const std::string& address() const { return address_; }

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override;

    // The text fields of the form, in order.
    static std::vector<std::pair<std::string, std::string>> formFields(const EngineRequest& request);
    // The segments of a successful answer; `duration` ends a whole-text segment.
    static std::vector<TranscriptSegment> segments(const nlohmann::json& answer, double duration);

private:
    std::string address_;
};

}  // namespace murmelode
