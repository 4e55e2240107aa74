/*
 * Hands each request of the transcription side to the media processor and returns when that call
 * does. The three exports differ in their audio settings and in whether they can pass a time
 * range; the file type is M4A in all of them, the lossless one included. The class keeps no state
 * of its own, so its calls need no order among themselves.
 */
#include "Control/ProcessorTranscriptionMedia.h"

#include "Recording/MediaProcessor.h"

namespace murmelode {

void ProcessorTranscriptionMedia::exportSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                                    const std::filesystem::path& destination) {
    MediaProcessor::renderBlocking(sources, std::nullopt, destination, MediaFileType::appleM4A,
                                   MediaProcessor::speechAudioSettings, std::nullopt);
}

void ProcessorTranscriptionMedia::exportLosslessSpeechAudio(const std::vector<std::filesystem::path>& sources,
                                                            const std::filesystem::path& destination) {
    MediaProcessor::renderBlocking(sources, std::nullopt, destination, MediaFileType::appleM4A,
                                   MediaProcessor::losslessSpeechAudioSettings, std::nullopt);
}

void ProcessorTranscriptionMedia::exportSpeechAudio(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination,
                                                    const std::optional<SpeechTimeRange>& range) {
    // Stays none without a range, the same value the exports of several sources pass.
    std::optional<MediaTimeRange> timeRange;
    if (range) {
        // The second value is a length, not an end time; both carry the one SpeechTimeRange
        // timescale.
        timeRange = MediaTimeRange{MediaTime(range->start, SpeechTimeRange::timescale),
                                   MediaTime(range->duration, SpeechTimeRange::timescale)};
    }
    MediaProcessor::renderBlocking({source}, std::nullopt, destination, MediaFileType::appleM4A,
                                   MediaProcessor::speechAudioSettings, timeRange);
}

double ProcessorTranscriptionMedia::duration(const std::filesystem::path& file) {
    return MediaProcessor::durationBlocking(file);
}

}  // namespace murmelode
