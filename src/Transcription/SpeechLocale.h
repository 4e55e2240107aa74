#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// A locale as the on-device engine compares and names it. The identifier is kept
// exactly as given ("en-US", "he_IL", "en_US_POSIX"); the derived forms come from ICU.
class SpeechLocale {
public:
    SpeechLocale() = default;
    explicit SpeechLocale(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    // The BCP 47 form: "en-US" for "en_US", "en-US-u-va-posix" for "en_US_POSIX".
    std::string bcp47Identifier() const;
    // "en" for "en-US"; none when the identifier names no language.
    std::optional<std::string> languageCode() const;
    // The name of the identifier in the locale's own language ("עברית (ישראל)" for
    // "he-IL"); none when ICU knows no name for its language.
    std::optional<std::string> displayNameInOwnLanguage() const;

    // The system's current locale: ICU's default as it comes from the environment
    // (LC_ALL, then LC_MESSAGES, then LANG; the first set and not empty), without
    // codeset or modifier; "C", "POSIX" or nothing gives "en_US_POSIX".
    static SpeechLocale current();
    using Environment = std::function<std::optional<std::string>(std::string_view name)>;
    static SpeechLocale fromEnvironment(const Environment& environment);

    bool operator==(const SpeechLocale&) const = default;

private:
    std::string identifier_;
};

}  // namespace murmelode
