/*
 * Checks the scripted HTTP server that the provider tests rely on, by sending real requests to it
 * through the HTTP client. Answers are looked up by method and path and handed out in order, and
 * each request is recorded whether or not a route matched. The last test stops the server while a
 * client is still waiting for its answer.
 */
#include "Transcription/Http.h"
#include "Transcription/TranscriptionError.h"

#include "support/ProviderServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace murmelode {
namespace {

using test::ProviderServer;
using test::ScriptedResponse;

// Leaves the method at its default, which the scripted GET route below depends on; a caller that
// needs POST sets it afterwards.
HttpRequest get(const ProviderServer& server, const std::string& target) {
    HttpRequest request;
    request.url = server.baseAddress() + target;
    return request;
}

TEST(ProviderServer, AnswersInScriptOrderThenRepeatsTheLast) {
    ProviderServer server;
    server.script("GET", "/v2/transcript/job-1",
                  {ScriptedResponse::json({{"status", "queued"}}), ScriptedResponse::json({{"status", "processing"}}),
                   ScriptedResponse::json({{"status", "completed"}})});
    std::vector<std::string> statuses;
    // Four requests meet three scripted answers, so the fourth gets "completed" again.
    for (int i = 0; i < 4; ++i)
        statuses.push_back(Http::send(get(server, "/v2/transcript/job-1"), std::nullopt, "AssemblyAI")["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "processing", "completed", "completed"}));

    // The route is the path alone; the query stays raw in the record.
    Http::send(get(server, "/v2/transcript/job-1?b=2&a=%20x"), std::nullopt, "AssemblyAI");
    auto last = server.requests().back();
    EXPECT_EQ(last.path, "/v2/transcript/job-1");
    EXPECT_EQ(last.query, "b=2&a=%20x");
    // Items keep the order they were sent in, and %20 is not decoded.
    EXPECT_EQ(last.queryItems(), (std::vector<std::pair<std::string, std::string>>{{"b", "2"}, {"a", "%20x"}}));
}

TEST(ProviderServer, UnscriptedRoutesGetNotFound) {
    ProviderServer server;
    // The path matches the request below but the method does not, which is enough to miss the
    // route.
    server.script("POST", "/v1/listen", ScriptedResponse::json({}));
    try {
        Http::send(get(server, "/v1/listen"), std::nullopt, "Deepgram");
        // Reached only if send returns normally, which would otherwise let the test pass without
        // checking the message.
        ADD_FAILURE() << "answered";
    } catch (const TranscriptionError& e) {
        EXPECT_STREQ(e.what(), "Deepgram error 404: no route");
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(ProviderServer, StopsWhileAnAnswerIsHeldBack) {
    auto server = std::make_unique<ProviderServer>();
    server->script("POST", "/slow", ScriptedResponse::silent());
    HttpSession session(HttpSessionConfiguration{.idleTimeout = 30});
    std::thread client([&] {
        HttpRequest request = get(*server, "/slow");
        request.method = "POST";
        EXPECT_ANY_THROW(session.send(request, std::string_view("x"), "OpenAI"));
    });
    // Without this wait, stop could run before the request arrived and the held-back case would
    // not be exercised.
    ASSERT_TRUE(server->waitForRequests(1));
    // Must come before the join: the client is blocked in send, and stopping the server is what
    // ends that call ahead of the idle timeout.
    server->stop();
    client.join();
}

}  // namespace
}  // namespace murmelode
