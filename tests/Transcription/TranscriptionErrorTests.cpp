/*
 * Fixes the exact wording of each kind of transcription error, the values an error keeps, and the
 * limit on text taken from a provider. Errors are made by named factory functions that set the
 * kind and the message together. The accessors give back the parts, while what() gives the
 * finished sentence to callers that know only std::exception.
 */
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

namespace murmelode {
namespace {

TEST(TranscriptionError, MessagesAreExact) {
    struct Case {
        TranscriptionError error;
        TranscriptionError::Kind kind;
        const char* message;
    };
    // An api message is the provider, the word error, the status and the detail, with no special
    // treatment of odd values. Status 0 and -1 are printed as they are, and an empty detail leaves
    // the colon and a trailing space. A missing key takes the provider enum and shows its display
    // name, while api and badResponse take the name as text.
    const Case cases[] = {
        {TranscriptionError::missingAPIKey(TranscriptionProvider::deepgram), TranscriptionError::Kind::missingAPIKey,
         "Add your Deepgram API key in Settings \u203A Transcription."},
        {TranscriptionError::missingAPIKey(TranscriptionProvider::elevenLabs), TranscriptionError::Kind::missingAPIKey,
         "Add your ElevenLabs API key in Settings \u203A Transcription."},
        {TranscriptionError::unsupportedLanguage("Hebrew (Israel)"), TranscriptionError::Kind::unsupportedLanguage,
         "Apple on-device transcription doesn\u0027t support \u201CHebrew (Israel)\u201D on this Mac."},
        {TranscriptionError::api("AssemblyAI", 0, "unknown error"), TranscriptionError::Kind::api,
         "AssemblyAI error 0: unknown error"},
        {TranscriptionError::api("OpenAI", 500, ""), TranscriptionError::Kind::api, "OpenAI error 500: "},
        {TranscriptionError::api("Deepgram", -1, "x"), TranscriptionError::Kind::api, "Deepgram error -1: x"},
        {TranscriptionError::badResponse("ElevenLabs"), TranscriptionError::Kind::badResponse,
         "ElevenLabs returned a response Murmelode couldn't read."},
        {TranscriptionError::requiresNewerMacOS(), TranscriptionError::Kind::requiresNewerMacOS,
         "Apple on-device transcription needs macOS 26 or later. Choose a cloud engine in Settings."},
        {TranscriptionError::noSpeech(), TranscriptionError::Kind::noSpeech, "No speech was found in this recording."},
    };
    for (const auto& c : cases) {
        // The message is printed on failure because the loop gives no other hint of which row was
        // wrong.
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        // Compares characters; a plain equality check on two C strings would compare their
        // addresses.
        EXPECT_STREQ(c.error.what(), c.message);
    }
}

TEST(TranscriptionError, KeepsItsValues) {
    auto api = TranscriptionError::api("OpenAI", 429, "Rate limit");
    EXPECT_EQ(api.provider(), "OpenAI");
    EXPECT_EQ(api.status(), 429);
    EXPECT_EQ(api.detail(), "Rate limit");

    auto missing = TranscriptionError::missingAPIKey(TranscriptionProvider::assemblyAI);
    EXPECT_EQ(missing.missingProvider(), TranscriptionProvider::assemblyAI);

    auto language = TranscriptionError::unsupportedLanguage("he");
    // The detail is the bare language as passed in, without the sentence and quotation marks that
    // what() puts round it.
    EXPECT_EQ(language.detail(), "he");

    // It is an ordinary exception for callers that only show what().
    try {
        throw TranscriptionError::badResponse("Deepgram");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Deepgram returned a response Murmelode couldn't read.");
    }
}

TEST(TranscriptionError, AProvidersMessageIsBounded) {
    // 1.1 MB of a server's text once went whole into the record's lastError.
    const std::string huge(1100 * 1024, 'm');
    // The shortening happens when the error is made, so both detail() and what() see the short
    // form.
    auto e = TranscriptionError::api("AssemblyAI", 0, huge);
    // The limit is 4096 bytes including the ellipsis, which takes 3 bytes in UTF-8: 4093 + 3 =
    // 4096.
    EXPECT_EQ(e.detail(), std::string(4093, 'm') + "\u2026");
    EXPECT_EQ(std::string(e.what()), "AssemblyAI error 0: " + e.detail());

    // Never inside a character: "é" is two bytes, so the cut falls before the one at 4092.
    std::string accents;
    while (accents.size() < 5000) accents += "\u00E9";
    // The text is 5000 bytes long. Cutting at 4093 would keep the first byte of the character at
    // 4092 and 4093 and leave invalid UTF-8.
    auto cut = TranscriptionError::api("OpenAI", 400, accents).detail();
    // Backing up to a whole character gives 4095 bytes, one under the limit.
    EXPECT_EQ(cut.size(), 4092u + 3u);
    EXPECT_EQ(cut, accents.substr(0, 4092) + "\u2026");
    // A text of exactly 4096 bytes still fits and gets no ellipsis; the limit is inclusive.
    EXPECT_EQ(TranscriptionError::api("OpenAI", 400, std::string(4096, 'x')).detail(), std::string(4096, 'x'));
}

// These spellings are visible to users: the missing-key messages above contain the same names for
// Deepgram and ElevenLabs.
TEST(TranscriptionError, ProviderDisplayNames) {
    EXPECT_EQ(displayName(TranscriptionProvider::apple), "Apple On-Device");
    EXPECT_EQ(displayName(TranscriptionProvider::elevenLabs), "ElevenLabs");
    EXPECT_EQ(displayName(TranscriptionProvider::assemblyAI), "AssemblyAI");
    EXPECT_EQ(displayName(TranscriptionProvider::openAI), "OpenAI");
    EXPECT_EQ(displayName(TranscriptionProvider::deepgram), "Deepgram");
}

}  // namespace
}  // namespace murmelode
