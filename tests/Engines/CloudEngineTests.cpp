/*
 * Holds the four cloud engines to the same behaviour when a request fails, and checks how they are
 * created from the table of endpoints. The error tests walk through one provider table, build each
 * engine for a given address and compare the message that runEngine reports. They cover an HTTP
 * error, a connection that cannot be made and a key that must not be sent. The last test goes
 * through makeCloudEngine instead, first with the standard addresses and then with all of them
 * redirected to the local server.
 */
#include "EngineHarness.h"
#include "FakeExporter.h"
#include "FakeSleeper.h"
#include "Transcription/CloudEngines.h"
#include "Transcription/NetworkError.h"
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

namespace murmelode::test {
namespace {

using nlohmann::json;

// The engine is made from an address on demand, so one table serves both the scripted server and a
// closed port. Method and path must match the engine's first request, because the error answer is
// scripted for that route.
struct ProviderCase {
    const char* provider;
    const char* method;
    const char* path;  // the first request the engine sends
    std::function<std::shared_ptr<SpeechEngine>(const std::string& address)> make;
};

// The fakes are captured by value as shared pointers, so they outlive this function and live as
// long as the lambdas or engines that hold them. AssemblyAI is the one engine that takes a base
// with the version already in it, which baseFor derives from the address.
std::vector<ProviderCase> providers() {
    auto exporter = std::make_shared<FakeExporter>();
    auto sleeper = std::make_shared<FakeSleeper>();
    return {
        {"ElevenLabs", "POST", "/v1/speech-to-text",
         [](const std::string& a) { return std::make_shared<ElevenLabsEngine>(a); }},
        {"AssemblyAI", "POST", "/v2/upload",
         [sleeper](const std::string& a) {
             return std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(a), sleeper);
         }},
        {"OpenAI", "POST", "/v1/audio/transcriptions",
         [exporter](const std::string& a) { return std::make_shared<OpenAIEngine>(1200, exporter, a); }},
        {"Deepgram", "POST", "/v1/listen", [](const std::string& a) { return std::make_shared<DeepgramEngine>(a); }},
    };
}

class CloudEngineErrorTest : public EngineTest {};

// Each provider puts its error text in a different place: detail.message, a plain error string,
// error.message or err_msg. The engines must find it there and put their name and the HTTP status
// in front.
TEST_F(CloudEngineErrorTest, EachProvidersRejectedKeyReadsAsItsMessage) {
    struct Case {
        const char* provider;
        json answer;
        const char* message;
    };
    const Case cases[] = {
        {"ElevenLabs",
         {{"detail", {{"status", "invalid_api_key"}, {"message", "Invalid API key"}}}},
         "ElevenLabs error 401: Invalid API key"},
        {"AssemblyAI",
         {{"error", "Authentication error, API token missing/invalid"}},
         "AssemblyAI error 401: Authentication error, API token missing/invalid"},
        // The provider echoes the key; it never reaches the message.
        {"OpenAI",
         {{"error",
           {{"message",
             "Incorrect API key provided: test-key-123. You can find your API key at "
             "https://platform.openai.com/account/api-keys."},
            {"type", "invalid_request_error"},
            {"param", nullptr},
            {"code", "invalid_api_key"}}}},
         "OpenAI error 401: Incorrect API key provided: [API key]. You can find your API key at "
         "https://platform.openai.com/account/api-keys."},
        {"Deepgram",
         {{"err_code", "INVALID_AUTH"},
          {"err_msg", "Invalid credentials."},
          {"request_id", "9c3b2d5e-0000-4000-8000-000000000000"}},
         "Deepgram error 401: Invalid credentials."},
    };
    for (const auto& p : providers()) {
        SCOPED_TRACE(p.provider);
        const Case* c = nullptr;
        for (const auto& candidate : cases)
            if (std::string(candidate.provider) == p.provider) c = &candidate;
        // Stops the test when a provider has been added to the table without an answer here,
        // before the null pointer is used.
        ASSERT_NE(c, nullptr);
        server.script(p.method, p.path, ScriptedResponse::json(c->answer, 401));
        // All providers share one server in this test, so only the difference shows what this run
        // sent.
        std::size_t before = server.requestCount();
        auto outcome = runEngine(p.make(server.baseAddress()), request(), &server);
        ASSERT_TRUE(outcome.failedWith<TranscriptionError>()) << outcome.message();
        EXPECT_EQ(outcome.message(), c->message);
        // Nothing is retried.
        EXPECT_EQ(server.requestCount() - before, 1u);
    }
}

// A connection that fails gives no HTTP answer to describe, so the engines let NetworkError
// through and do not wrap it in a TranscriptionError.
TEST_F(CloudEngineErrorTest, TransportFailuresPassThroughUnchanged) {
    std::string closed = "http://127.0.0.1:" + std::to_string(ProviderServer::closedPort());
    for (const auto& p : providers()) {
        SCOPED_TRACE(p.provider);
        auto outcome = runEngine(p.make(closed), request());
        EXPECT_TRUE(outcome.failedWith<NetworkError>()) << outcome.message();
        EXPECT_FALSE(outcome.failedWith<TranscriptionError>());
    }
}

TEST_F(CloudEngineErrorTest, AKeyWithALineBreakInsideIsRefusedBeforeSending) {
    for (const auto& p : providers()) {
        SCOPED_TRACE(p.provider);
        auto r = request();
        // CR LF ends a header line, so the rest of this key would go out as a header of its own.
        // The engine refuses it with error 0, as no HTTP status exists yet, and the request count
        // stays the same.
        r.apiKey = "abc\r\nX-Injected: 1";
        std::size_t before = server.requestCount();
        auto outcome = runEngine(p.make(server.baseAddress()), r, &server);
        ASSERT_TRUE(outcome.failedWith<TranscriptionError>()) << outcome.message();
        EXPECT_EQ(outcome.message(), std::string(p.provider) +
                                         " error 0: The API key contains a line break. Enter it again in "
                                         "Settings \u203A Transcription.");
        EXPECT_EQ(server.requestCount(), before);
    }
}

TEST_F(CloudEngineErrorTest, EnginesReachTheAddressOfTheEndpointsTable) {
    auto exporter = std::make_shared<FakeExporter>();
    Endpoints standard;
    // Apple has no cloud engine, so callers of makeCloudEngine must expect null for it.
    EXPECT_EQ(makeCloudEngine(TranscriptionProvider::apple, standard, exporter), nullptr);
    // The cast gives null for any other engine type, so the ASSERT below checks the factory's
    // choice and also guards the use of the pointer.
    auto elevenLabs = std::dynamic_pointer_cast<ElevenLabsEngine>(
        makeCloudEngine(TranscriptionProvider::elevenLabs, standard, exporter));
    ASSERT_TRUE(elevenLabs);
    EXPECT_EQ(elevenLabs->address(), "https://api.elevenlabs.io");
    auto assemblyAI = std::dynamic_pointer_cast<AssemblyAIEngine>(
        makeCloudEngine(TranscriptionProvider::assemblyAI, standard, exporter));
    ASSERT_TRUE(assemblyAI);
    EXPECT_EQ(assemblyAI->base(), "https://api.assemblyai.com/v2");
    auto openAI =
        std::dynamic_pointer_cast<OpenAIEngine>(makeCloudEngine(TranscriptionProvider::openAI, standard, exporter));
    ASSERT_TRUE(openAI);
    EXPECT_EQ(openAI->address(), "https://api.openai.com");
    EXPECT_EQ(openAI->chunkSeconds(), 1200);
    auto deepgram =
        std::dynamic_pointer_cast<DeepgramEngine>(makeCloudEngine(TranscriptionProvider::deepgram, standard, exporter));
    ASSERT_TRUE(deepgram);
    EXPECT_EQ(deepgram->address(), "https://api.deepgram.com");

    // An override in the defaults store sends every engine to the loopback server.
    std::string address = server.baseAddress() + "/";
    // Gives the same address for every endpoint key. It ends in a slash, which the engines have to
    // absorb: the paths expected below have no double slash.
    Endpoints local([address](std::string_view key) -> std::optional<std::string> {
        if (key.starts_with("endpoint.")) return address;
        return std::nullopt;
    });
    const std::pair<TranscriptionProvider, const char*> routes[] = {
        {TranscriptionProvider::elevenLabs, "/v1/speech-to-text"},
        {TranscriptionProvider::assemblyAI, "/v2/upload"},
        {TranscriptionProvider::openAI, "/v1/audio/transcriptions"},
        {TranscriptionProvider::deepgram, "/v1/listen"},
    };
    for (const auto& [provider, path] : routes) {
        SCOPED_TRACE(path);
        // An error member that is a plain string is understood by all four engines, so one body
        // serves for every provider. The name in the message then proves which engine the factory
        // made.
        server.script("POST", path, ScriptedResponse::json({{"error", "teapot"}}, 418));
        auto outcome = runEngine(makeCloudEngine(provider, local, exporter), request(), &server);
        EXPECT_EQ(outcome.message(), std::string(displayName(provider)) + " error 418: teapot");
        EXPECT_EQ(server.requests().back().path, path);
    }
}

}  // namespace
}  // namespace murmelode::test
