#pragma once

#include "Transcription/SpeechAudioExporter.h"

#include <filesystem>
#include <vector>

namespace murmelode {

// The media processor's part in a transcription: mixing a recording's tracks into
// one speech-audio file, besides the cuts and measurements the engines need. Every
// call blocks; the service makes them off the main thread.
class TranscriptionMedia : public SpeechAudioExporter {
public:
    using SpeechAudioExporter::exportSpeechAudio;

    // Mixes `sources` to mono speech audio (".m4a") at `destination`, over their
    // whole length. Errors pass through unchanged.
    virtual void exportSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                   const std::filesystem::path& destination) = 0;
    // The same mix written losslessly (16 kHz mono, 16-bit Apple Lossless in an
    // ".m4a"): for a recogniser on this machine, which no upload size constrains
    // and which hears coding noise as speech.
    virtual void exportLosslessSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                           const std::filesystem::path& destination) = 0;
};

}  // namespace murmelode
