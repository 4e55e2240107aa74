#pragma once

#include "Transcription/OnDeviceRecognizer.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace murmelode {

// A media file's first audio stream decoded and resampled to mono float samples at
// the decoder's rate (16 kHz), read front to back.
class PocketSphinxAudioFile : public RecognizerAudioFile {
public:
    static constexpr int rate = 16000;

    // Throws std::runtime_error with FFmpeg's reason when the file cannot be opened
    // or holds no audio stream.
    explicit PocketSphinxAudioFile(const std::filesystem::path& file);
    ~PocketSphinxAudioFile() override;

    int sampleRate() const override { return rate; }
    std::size_t read(std::span<float> out) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace murmelode
