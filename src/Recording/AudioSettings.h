#pragma once

#include "Core/SettingsEnums.h"

#include <optional>

namespace murmelode {

// Encoder settings of an audio track or final file: exactly four entries
// (format, rate, channels, and either a bit rate or a bit-depth hint).
struct AudioSettings {
    enum class Format { aac, appleLossless };
    Format format = Format::aac;
    int sampleRate = 48000;
    int channels = 2;
    std::optional<int> bitRate;       // AAC only
    std::optional<int> bitDepthHint;  // Apple Lossless only

    bool operator==(const AudioSettings&) const = default;
};

// The settings of a quality for a channel count. Pure; callable from any thread.
constexpr AudioSettings audioSettings(AudioQuality quality, int channels) {
    AudioSettings s;
    s.channels = channels;
    switch (quality) {
        case AudioQuality::standard:
            s.bitRate = channels == 1 ? 64000 : 128000;
            break;
        case AudioQuality::high:
            s.bitRate = channels == 1 ? 128000 : 256000;
            break;
        case AudioQuality::lossless:
            s.format = AudioSettings::Format::appleLossless;
            s.bitDepthHint = 24;
            break;
    }
    return s;
}

}  // namespace murmelode
