/*
 * Checks which base address a provider gets: a public one built in, or an override from a lookup
 * function passed to the constructor. The lookup is a lambda over a map that also records the keys
 * it was asked for.
 */
#include "Transcription/Endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace murmelode {
namespace {

TEST(Endpoints, PublicAddressesByDefault) {
    Endpoints endpoints;
    EXPECT_EQ(endpoints.address(TranscriptionProvider::elevenLabs), "https://api.elevenlabs.io");
    EXPECT_EQ(endpoints.address(TranscriptionProvider::assemblyAI), "https://api.assemblyai.com");
    EXPECT_EQ(endpoints.address(TranscriptionProvider::openAI), "https://api.openai.com");
    EXPECT_EQ(endpoints.address(TranscriptionProvider::deepgram), "https://api.deepgram.com");
    // No web address belongs to this provider, so the answer is an empty string.
    EXPECT_EQ(endpoints.address(TranscriptionProvider::apple), "");
}

TEST(Endpoints, DefaultsStoreKeyOverridesOneProvider) {
    // std::less<> lets find take the string_view key directly.
    std::map<std::string, std::string, std::less<>> store = {
        {"endpoint.openAI", "http://127.0.0.1:4711"},
        {"endpoint.deepgram", "  http://127.0.0.1:4712//\n"},
        {"endpoint.elevenLabs", " \t"},
        {"endpoint.AssemblyAI", "http://127.0.0.1:1"},  // keys match the raw value exactly
    };
    std::vector<std::string> asked;
    Endpoints endpoints([&](std::string_view key) -> std::optional<std::string> {
        asked.emplace_back(key);
        auto it = store.find(key);
        if (it == store.end()) return std::nullopt;
        return it->second;
    });
    EXPECT_EQ(endpoints.address(TranscriptionProvider::openAI), "http://127.0.0.1:4711");
    // White space is trimmed and both trailing slashes go, so a path can be appended without
    // doubling one.
    EXPECT_EQ(endpoints.address(TranscriptionProvider::deepgram), "http://127.0.0.1:4712");
    // A blank override counts as none and the public address is used.
    EXPECT_EQ(endpoints.address(TranscriptionProvider::elevenLabs), "https://api.elevenlabs.io");
    EXPECT_EQ(endpoints.address(TranscriptionProvider::assemblyAI), "https://api.assemblyai.com");
    // One lookup per address call, in call order: nothing is read ahead in the constructor.
    EXPECT_EQ(asked, (std::vector<std::string>{"endpoint.openAI", "endpoint.deepgram", "endpoint.elevenLabs",
                                               "endpoint.assemblyAI"}));
    EXPECT_EQ(Endpoints::key(TranscriptionProvider::assemblyAI), "endpoint.assemblyAI");
}

}  // namespace
}  // namespace murmelode
