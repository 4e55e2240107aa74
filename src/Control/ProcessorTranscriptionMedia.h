#pragma once

#include "Transcription/TranscriptionMedia.h"

namespace murmelode {

// Speech audio for transcription, cut and measured by the media processor.
// Blocking; callers run it off the main thread.
class ProcessorTranscriptionMedia : public TranscriptionMedia {
public:
    void exportSpeechAudio(const std::vector<std::filesystem::path>& sources,
                           const std::filesystem::path& destination) override;
    void exportLosslessSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                   const std::filesystem::path& destination) override;
    void exportSpeechAudio(const std::filesystem::path& source, const std::filesystem::path& destination,
                           const std::optional<SpeechTimeRange>& range) override;
    double duration(const std::filesystem::path& file) override;
};

}  // namespace murmelode
