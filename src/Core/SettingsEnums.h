/*
 * Maps enumerations to their stored text and back through compile-time tables. The generic
 * functions take both arrays from EnumTraits, where the same index in each describes the same
 * case. rawValue uses the enumerator's number as that index, so the arrays must follow the
 * declaration order and the cases must count up from zero without gaps. Another enumeration joins
 * in by specialising EnumTraits, and needs a fallback only if loadEnum is used with it.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// The settings enumerations. Raw values equal the case names; `fromRaw` matches
// exactly (case-sensitive) and `load` falls back to the documented default.

enum class ZoomStartMode { manual, ask, automatic };
enum class CaptureFormat { audio, video };
enum class AudioQuality { standard, high, lossless };
enum class TranscriptionLanguage { automatic, english, hebrew };  // raw "auto", "english", "hebrew"
enum class TranscriptionProvider { apple, elevenLabs, assemblyAI, openAI, deepgram };

// Left undefined, so using an enumeration without a specialisation fails to compile.
template <typename E>
struct EnumTraits;

// The array sizes are written out by hand. A size raised without adding the new entry still
// compiles: the last place is then filled with the first case and an empty text.
template <>
struct EnumTraits<ZoomStartMode> {
    static constexpr std::array<ZoomStartMode, 3> all{ZoomStartMode::manual, ZoomStartMode::ask, ZoomStartMode::automatic};
    static constexpr std::array<std::string_view, 3> raw{"manual", "ask", "automatic"};
    static constexpr ZoomStartMode fallback = ZoomStartMode::ask;
};
template <>
struct EnumTraits<CaptureFormat> {
    static constexpr std::array<CaptureFormat, 2> all{CaptureFormat::audio, CaptureFormat::video};
    static constexpr std::array<std::string_view, 2> raw{"audio", "video"};
    static constexpr CaptureFormat fallback = CaptureFormat::audio;
};
template <>
struct EnumTraits<AudioQuality> {
    static constexpr std::array<AudioQuality, 3> all{AudioQuality::standard, AudioQuality::high, AudioQuality::lossless};
    static constexpr std::array<std::string_view, 3> raw{"standard", "high", "lossless"};
    static constexpr AudioQuality fallback = AudioQuality::high;
};
template <>
struct EnumTraits<TranscriptionLanguage> {
    static constexpr std::array<TranscriptionLanguage, 3> all{TranscriptionLanguage::automatic, TranscriptionLanguage::english,
                                                              TranscriptionLanguage::hebrew};
    // The one text here that differs from its case name. A stored "automatic" matches nothing and
    // reaches the right case only through the fallback.
    static constexpr std::array<std::string_view, 3> raw{"auto", "english", "hebrew"};
    static constexpr TranscriptionLanguage fallback = TranscriptionLanguage::automatic;
};
template <>
struct EnumTraits<TranscriptionProvider> {
    static constexpr std::array<TranscriptionProvider, 5> all{TranscriptionProvider::apple, TranscriptionProvider::elevenLabs,
                                                              TranscriptionProvider::assemblyAI, TranscriptionProvider::openAI,
                                                              TranscriptionProvider::deepgram};
    static constexpr std::array<std::string_view, 5> raw{"apple", "elevenLabs", "assemblyAI", "openAI", "deepgram"};
    static constexpr TranscriptionProvider fallback = TranscriptionProvider::apple;
};

// AudioQuality::lossless has the number 2 and gives raw[2], "lossless". The index is not checked,
// so the value must be a declared case.
template <typename E>
constexpr std::string_view rawValue(E value) {
    return EnumTraits<E>::raw[static_cast<std::size_t>(value)];
}

// "high" matches at index 1 and gives AudioQuality::high, while "High" gives none.
template <typename E>
constexpr std::optional<E> fromRaw(std::string_view text) {
    for (std::size_t i = 0; i < EnumTraits<E>::all.size(); ++i)
        if (EnumTraits<E>::raw[i] == text) return EnumTraits<E>::all[i];
    return std::nullopt;
}

// The stored text, or the enumeration's fallback when it matches no case.
template <typename E>
constexpr E loadEnum(std::string_view text) {
    // loadEnum<CaptureFormat>("movie") gives audio, so the caller can't tell unknown text from a
    // stored default.
    return fromRaw<E>(text).value_or(EnumTraits<E>::fallback);
}

template <typename E>
constexpr const auto& allCases() {
    return EnumTraits<E>::all;
}

// The language code handed to the engines: none, "en" or "he".
constexpr std::optional<std::string_view> code(TranscriptionLanguage language) {
    switch (language) {
        case TranscriptionLanguage::english: return "en";
        case TranscriptionLanguage::hebrew: return "he";
        case TranscriptionLanguage::automatic: return std::nullopt;
    }
    // Reached only by a value that is none of the declared cases.
    return std::nullopt;
}

// The provider's user-facing name, also stored as a transcript's engine.
constexpr std::string_view displayName(TranscriptionProvider provider) {
    // These texts are separate from the raw ones: "Apple On-Device" is stored as "apple" in the
    // settings, so fromRaw can't turn a display name back into a provider.
    switch (provider) {
        case TranscriptionProvider::apple: return "Apple On-Device";
        case TranscriptionProvider::elevenLabs: return "ElevenLabs";
        case TranscriptionProvider::assemblyAI: return "AssemblyAI";
        case TranscriptionProvider::openAI: return "OpenAI";
        case TranscriptionProvider::deepgram: return "Deepgram";
    }
    return "";
}

}  // namespace murmelode
