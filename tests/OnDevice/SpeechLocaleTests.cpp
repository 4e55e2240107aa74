/*
 * Pins down how SpeechLocale picks the system locale from environment variables and which forms it
 * derives from an identifier. The environment is passed in as a lookup function, so the real one
 * is neither read nor changed. The expected display names come from ICU.
 */
#include "Transcription/SpeechLocale.h"

#include <gtest/gtest.h>

#include <map>

namespace murmelode {
namespace {

// A made-up environment and the identifier it should give; a variable missing from the map counts
// as not set.
struct EnvironmentCase {
    std::map<std::string, std::string> variables;
    std::string expected;
};

TEST(SpeechLocaleTest, SystemLocaleComesFromTheFirstSetVariable) {
    // LC_ALL goes before LC_MESSAGES and that before LANG, and an empty value counts as not set.
    // Encoding and modifier are cut off: "de_AT.ISO-8859-15@euro" gives "de_AT". "C", "POSIX" and
    // no variable at all give "en_US_POSIX".
    const std::vector<EnvironmentCase> cases = {
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "it_IT.UTF-8"}}, "de_DE"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "it_IT.UTF-8"}}, "fr_FR"},
        {{{"LANG", "he_IL.UTF-8"}}, "he_IL"},
        {{{"LANG", "de_AT.ISO-8859-15@euro"}}, "de_AT"},
        {{{"LANG", "pt_BR"}}, "pt_BR"},
        {{{"LANG", "C"}}, "en_US_POSIX"},
        {{{"LANG", "C.UTF-8"}}, "en_US_POSIX"},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, "en_US_POSIX"},
        {{}, "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        auto locale = SpeechLocale::fromEnvironment([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.variables.find(std::string(name));
            if (it == c.variables.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(locale.identifier(), c.expected) << c.expected;
    }
}

TEST(SpeechLocaleTest, DerivedForms) {
    EXPECT_EQ(SpeechLocale("en_US").bcp47Identifier(), "en-US");
    EXPECT_EQ(SpeechLocale("en-US").bcp47Identifier(), "en-US");
    // POSIX is a variant and no region, so the tag carries it as a Unicode extension.
    EXPECT_EQ(SpeechLocale("en_US_POSIX").bcp47Identifier(), "en-US-u-va-posix");
    EXPECT_EQ(SpeechLocale("en_US_POSIX").languageCode(), "en");
    EXPECT_EQ(SpeechLocale("he-IL").languageCode(), "he");
    EXPECT_EQ(SpeechLocale("").languageCode(), std::nullopt);
    // A region without a language has no language code, just like the empty identifier.
    EXPECT_EQ(SpeechLocale("_US").languageCode(), std::nullopt);
}

TEST(SpeechLocaleTest, DisplayNameIsInTheLocalesOwnLanguage) {
    EXPECT_EQ(SpeechLocale("he-IL").displayNameInOwnLanguage(), "עברית (ישראל)");
    EXPECT_EQ(SpeechLocale("en-US").displayNameInOwnLanguage(), "English (United States)");
    EXPECT_EQ(SpeechLocale("de_DE").displayNameInOwnLanguage(), "Deutsch (Deutschland)");
    // Languages ICU has no name for have none.
    EXPECT_EQ(SpeechLocale("xq-YY").displayNameInOwnLanguage(), std::nullopt);
    EXPECT_EQ(SpeechLocale("").displayNameInOwnLanguage(), std::nullopt);
}

}  // namespace
}  // namespace murmelode
