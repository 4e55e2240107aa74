/*
 * Derives language tags, codes and native names from a stored locale identifier through ICU, and
 * builds such an identifier from environment variables. Each derivation parses the identifier
 * anew, so there is no cached state to keep in step. The environment lookup is passed in as a
 * function; the current locale uses getenv for it.
 */
#include "Transcription/SpeechLocale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>

namespace murmelode {

namespace {

icu::Locale icuLocale(const std::string& identifier) {
    // ICU reads both "en-US" and "en_US"; an identifier it cannot parse becomes the
    // bogus locale, which has no language.
    return icu::Locale(identifier.c_str());
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

// Falls back to the identifier as given when ICU cannot parse or convert it, so the result is not
// certain to be a valid tag.
std::string SpeechLocale::bcp47Identifier() const {
    auto locale = icuLocale(identifier_);
    if (locale.isBogus()) return identifier_;
    UErrorCode status = U_ZERO_ERROR;
    auto tag = locale.toLanguageTag<std::string>(status);
    if (U_FAILURE(status)) return identifier_;
    return tag;
}

std::optional<std::string> SpeechLocale::languageCode() const {
    auto locale = icuLocale(identifier_);
    if (locale.isBogus()) return std::nullopt;
    std::string language = locale.getLanguage();
    // A locale can parse and still carry no language, as the root locale does.
    if (language.empty()) return std::nullopt;
    return language;
}

std::optional<std::string> SpeechLocale::displayNameInOwnLanguage() const {
    auto locale = icuLocale(identifier_);
    if (locale.isBogus() || std::string(locale.getLanguage()).empty()) return std::nullopt;
    icu::UnicodeString language;
    locale.getDisplayLanguage(locale, language);
    // Without data ICU echoes the code back; that is no name.
    if (language.isBogus() || utf8(language) == locale.getLanguage()) return std::nullopt;
    icu::UnicodeString name;
    locale.getDisplayName(locale, name);
    if (name.isBogus() || name.isEmpty()) return std::nullopt;
    return utf8(name);
}

SpeechLocale SpeechLocale::fromEnvironment(const Environment& environment) {
    std::string value;
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty function counts as no variable being set. A variable set to an empty string is
        // passed over for the next name.
        auto v = environment ? environment(name) : std::nullopt;
        if (v && !v->empty()) {
            value = *v;
            break;
        }
    }
    // "de_DE.UTF-8@euro" -> "de_DE"
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return SpeechLocale("en_US_POSIX");
    auto locale = icuLocale(value);
    if (locale.isBogus() || std::string(locale.getLanguage()).empty()) return SpeechLocale("en_US_POSIX");
    // Stores ICU's spelling, not the variable's text: "en-us" becomes "en_US".
    return SpeechLocale(locale.getName());
}

SpeechLocale SpeechLocale::current() {
    return fromEnvironment([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminating null, which a string_view does not promise, hence the
        // temporary string.
        const char* v = std::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace murmelode
