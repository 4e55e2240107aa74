/*
 * Checks the HTTP layer for the transcription providers against a scripted local server. A request
 * goes through Http::send or a session with its own limits and ends as parsed JSON, a
 * TranscriptionError for an answer or key that is no use, a NetworkError for a failed transfer, or
 * a CancelledError. The server records what reached it, so tests can also show that something was
 * not sent. Limits are shortened to about a second, and elapsed times are checked with wide
 * margins.
 */
#include "Transcription/Http.h"
#include "Transcription/NetworkError.h"
#include "Transcription/TranscriptionError.h"

#include "support/ProviderServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace murmelode {
namespace {

using test::ProviderServer;
using test::ScriptedResponse;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each test gets a fresh server, so request counts start at zero.
class HttpTest : public ::testing::Test {
protected:
    HttpRequest post(const std::string& path) const {
        HttpRequest request;
        request.method = "POST";
        request.url = server.baseAddress() + path;
        return request;
    }

    ProviderServer server;
};

TEST(HttpStatus, OnlyTwoHundredsSucceed) {
    struct Case {
        long status;
        bool success;
    };
    // 199 and 200, and 299 and 300, sit on either side of the two limits. 0 stands for no status
    // at all.
    for (auto [status, success] : {Case{0, false}, Case{100, false}, Case{199, false}, Case{200, true}, Case{204, true},
                                   Case{299, true}, Case{300, false}, Case{404, false}, Case{500, false}}) {
        EXPECT_EQ(Http::isSuccess(status), success) << status;
    }
}

// One table covers how an answer becomes a value or an error text. Any 2xx must parse as JSON; any
// other status gives an api error with the provider's message or, failing that, the start of the
// raw body.
TEST_F(HttpTest, StatusAndBodyDecideTheOutcome) {
    const std::string longText(400, 'x');
    // 298 ASCII bytes, then a three-byte character cut after its second byte.
    const std::string cutCharacter = std::string(298, 'a') + "\u20AC" + "tail";
    // A list under detail is neither a text nor an object with a message, so no message can be
    // taken from it.
    const std::string arrayDetail = R"({"detail":[{"loc":["body","file"],"msg":"field required"}]})";
    // Each euro sign is three bytes. 2000 of them are 6000 bytes, and the expected cut keeps 1364,
    // which is 4092 bytes, or 4095 with the ellipsis; the cut must not split a character.
    auto euros = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "\u20AC";
        return out;
    };
    // The brackets are balanced, so this is valid JSON and is refused for its depth, not its
    // syntax.
    const std::string deepJson = "{\"error\":" + std::string(100000, '[') + std::string(100000, ']') + "}";

    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string contentType;
        // Empty: success with `json`; else the expected error text.
        std::string error;
        nlohmann::json json = nullptr;
        // Marks a 2xx answer that can't be read. It needs its own flag because an empty error text
        // already means success.
        bool badResponse = false;
    };
    // In the cut-character row the euro sign starts at byte 299, so a cut after 300 bytes keeps
    // two of its three; both together turn into one U+FFFD. In the invalid-bytes row 0xC3 lacks
    // its second byte, so it is replaced and the bracket after it stays. A member of the wrong
    // type is passed over and the next candidate is tried, as with the number 42.
    const std::vector<Case> cases = {
        {"error object message", 401, R"({"error":{"message":"Invalid API key","code":"x"}})", "application/json",
         "OpenAI error 401: Invalid API key"},
        {"error string", 400, R"({"error":"Bad model"})", "application/json", "OpenAI error 400: Bad model"},
        {"detail object message", 422, R"({"detail":{"status":"invalid","message":"Audio too long"}})",
         "application/json", "OpenAI error 422: Audio too long"},
        {"detail string", 403, R"({"detail":"Forbidden"})", "application/json", "OpenAI error 403: Forbidden"},
        {"err_msg before message", 402, R"({"err_msg":"No credits","message":"later"})", "application/json",
         "OpenAI error 402: No credits"},
        {"top-level message", 503, R"({"message":"Overloaded"})", "application/json", "OpenAI error 503: Overloaded"},
        {"error message wins over all others", 400, R"({"message":"C","detail":"B","error":{"message":"A"}})",
         "application/json", "OpenAI error 400: A"},
        {"number where a string is wanted", 400, R"({"error":{"message":42},"message":"Top level"})",
         "application/json", "OpenAI error 400: Top level"},
        {"error number, detail string", 400, R"({"error":7,"detail":"From detail"})", "application/json",
         "OpenAI error 400: From detail"},
        {"array detail falls back to the raw bytes", 422, arrayDetail, "application/json",
         "OpenAI error 422: " + arrayDetail},
        {"object without a known member", 418, R"({"status":"teapot"})", "application/json",
         R"(OpenAI error 418: {"status":"teapot"})"},
        {"a JSON string is not an object", 404, R"("nope")", "application/json", R"(OpenAI error 404: "nope")"},
        {"empty error body", 500, "", "text/plain", "OpenAI error 500: "},
        {"long text is cut at 300 bytes", 502, longText, "text/html", "OpenAI error 502: " + std::string(300, 'x')},
        {"a character cut at byte 300", 500, cutCharacter, "text/plain",
         "OpenAI error 500: " + std::string(298, 'a') + "\uFFFD"},
        {"invalid bytes become U+FFFD", 500, "bad \xC3( and \xFF end", "text/plain",
         "OpenAI error 500: bad \uFFFD( and \uFFFD end"},
        {"redirects are not followed", 302, "", "text/plain", "OpenAI error 302: "},
        {"300 is an error", 300, R"({"message":"choices"})", "application/json", "OpenAI error 300: choices"},
        {"a long provider message is cut on a character boundary", 400,
         nlohmann::json({{"error", {{"message", euros(2000)}}}}).dump(), "application/json",
         "OpenAI error 400: " + euros(1364) + "\u2026"},
        {"an error answer nested too deep falls back to the raw bytes", 500, deepJson, "application/json",
         "OpenAI error 500: " + deepJson.substr(0, 300)},
        {"2xx nested too deep", 200, deepJson, "application/json", "", nullptr, true},
        {"2xx HTML", 200, "<html><body>Hello</body></html>", "text/html", "", nullptr, true},
        {"2xx empty body", 200, "", "application/json", "", nullptr, true},
        {"2xx empty array", 200, "[]", "application/json", "", nlohmann::json::array()},
        {"2xx object", 201, R"({"id":"job-1","n":2.5})", "application/json", "", {{"id", "job-1"}, {"n", 2.5}}},
        {"299 succeeds", 299, R"({"ok":true})", "application/json", "", {{"ok", true}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = ScriptedResponse::text(c.body, c.status, c.contentType);
        // Points at a path that would answer 200, so a followed redirect would come back as a
        // success and be noticed.
        if (c.status == 302) response.headers = {{"Location", server.baseAddress() + "/elsewhere"}};
        server.script("POST", "/answer", response);
        server.script("POST", "/elsewhere", ScriptedResponse::json({{"followed", true}}));
        try {
            auto value = Http::send(post("/answer"), std::string_view("{}"), "OpenAI");
            // Getting here is right only for rows that expect neither an error text nor an
            // unreadable answer.
            EXPECT_TRUE(c.error.empty() && !c.badResponse) << "returned " << value.dump();
            EXPECT_EQ(value, c.json);
        } catch (const TranscriptionError& e) {
            if (c.badResponse) {
                EXPECT_EQ(e.kind(), TranscriptionError::Kind::badResponse);
                EXPECT_STREQ(e.what(), "OpenAI returned a response Murmelode couldn't read.");
            } else {
                EXPECT_EQ(e.kind(), TranscriptionError::Kind::api);
                // The status is kept as a number beside the text, so callers needn't parse it out.
                EXPECT_EQ(e.status(), c.status);
                EXPECT_EQ(e.what(), c.error);
            }
        }
    }
    // Covers the whole table: had the redirect been followed, /elsewhere would be among the paths.
    for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/answer");
}

TEST_F(HttpTest, SendsMethodTargetHeadersAndBodyAsGiven) {
    server.script("POST", "/v1/listen", ScriptedResponse::json({{"results", nlohmann::json::object()}}));
    server.script("GET", "/v2/transcript/abc", ScriptedResponse::json({{"status", "queued"}}));

    auto request = post("/v1/listen?model=nova-3&smart_format=true&diarize=false&detect_language=true");
    request.headers = {{"Authorization", "Token k-123"}, {"Content-Type", "audio/mp4"}};
    // Seven bytes with a NUL, a CR LF pair and two bytes that aren't UTF-8. The body must be sent
    // by length and unchanged.
    const std::string audio("\x00\x01\x02\r\n\xfe\xff", 7);
    Http::send(request, audio, "Deepgram");

    // No method is set, so this also checks that GET is the default.
    HttpRequest poll;
    poll.url = server.baseAddress() + "/v2/transcript/abc";
    poll.headers = {{"authorization", "key"}};
    EXPECT_EQ(Http::send(poll, std::nullopt, "AssemblyAI")["status"], "queued");

    auto received = server.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].method, "POST");
    // The query arrives exactly as written, without being encoded again or reordered.
    EXPECT_EQ(received[0].target, "/v1/listen?model=nova-3&smart_format=true&diarize=false&detect_language=true");
    EXPECT_EQ(received[0].queryItems().back(), (std::pair<std::string, std::string>{"detect_language", "true"}));
    EXPECT_EQ(received[0].header("authorization"), "Token k-123");
    EXPECT_EQ(received[0].header("Content-Type"), "audio/mp4");
    // One header, so the caller's value replaces libcurl's default for a POST rather than joining
    // it.
    EXPECT_EQ(received[0].headerCount("Content-Type"), 1u);
    EXPECT_EQ(received[0].body, audio);

    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].body, "");
    // Sent in lower case and looked up with a capital, as header names ignore case.
    EXPECT_EQ(received[1].header("Authorization"), "key");
    EXPECT_FALSE(received[1].header("Content-Type"));
}

// libcurl labels a POST body as form data unless told otherwise, so the header has to be
// suppressed on purpose.
TEST_F(HttpTest, AddsNoContentTypeOfItsOwn) {
    server.script("POST", "/upload", ScriptedResponse::json({{"upload_url", "u"}}));
    Http::send(post("/upload"), std::string_view("raw"), "AssemblyAI");
    auto received = server.requests();
    ASSERT_EQ(received.size(), 1u);
    // The text after << is evaluated on failure, when the header is there, so reading through it
    // is fine.
    EXPECT_FALSE(received[0].header("Content-Type")) << *received[0].header("Content-Type");
    EXPECT_EQ(received[0].body, "raw");
}

// Providers may quote the key in their answer, and the error text can end up on screen or in a
// log. The request's secret member tells send what to replace.
TEST_F(HttpTest, EchoedKeyIsReplacedInErrorTexts) {
    auto request = post("/v1/audio/transcriptions");
    request.secret = "sk-secret-123";
    request.headers = {{"Authorization", "Bearer sk-secret-123"}};

    server.script(
        "POST", "/v1/audio/transcriptions",
        ScriptedResponse::json({{"error", {{"message", "Incorrect API key provided: sk-secret-123."}}}}, 401));
    try {
        Http::send(request, std::string_view("x"), "OpenAI");
        ADD_FAILURE() << "no error";
    } catch (const TranscriptionError& e) {
        EXPECT_STREQ(e.what(), "OpenAI error 401: Incorrect API key provided: [API key].");
    }

    // Also in the raw fallback, even where the key straddles byte 300.
    server.script("POST", "/v1/audio/transcriptions",
                  ScriptedResponse::text(std::string(295, '.') + "sk-secret-123 rest", 403));
    try {
        Http::send(request, std::string_view("x"), "OpenAI");
        ADD_FAILURE() << "no error";
    } catch (const TranscriptionError& e) {
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("sk-sec")));
        // The key starts after 295 bytes. Cutting at 300 first would leave its first five
        // characters, which no longer match the whole key; replacing first leaves 295 dots and the
        // five bytes "[API ".
        EXPECT_THAT(e.what(), ::testing::HasSubstr(std::string(295, '.') + "[API"));
    }
}

// A line break in a value would end the header and start another one, as the second value tries. A
// NUL is refused in the same way; the explicit length 10 keeps it in the third value.
TEST_F(HttpTest, LineBreakInAHeaderFailsBeforeAnythingIsSent) {
    server.script("POST", "/x", ScriptedResponse::json({}));
    for (const std::string& value :
         std::vector<std::string>{"Bearer a\nb", "Bearer a\r\nX-Evil: 1", std::string("Bearer a\0b", 10)}) {
        auto request = post("/x");
        request.headers = {{"Authorization", value}};
        try {
            Http::send(request, std::string_view("x"), "OpenAI");
            ADD_FAILURE() << "sent";
        } catch (const TranscriptionError& e) {
            EXPECT_EQ(e.kind(), TranscriptionError::Kind::api);
            // Status 0 because there was no answer from the provider.
            EXPECT_EQ(e.status(), 0);
            EXPECT_STREQ(e.what(),
                         "OpenAI error 0: The API key contains a line break. Enter it again in Settings \u203A "
                         "Transcription.");
        }
    }
    // The check comes before the connection, so the server saw nothing in all three rounds.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpAPIKey, SurroundingLineBreaksAreDroppedInnerOnesRefused) {
    EXPECT_EQ(Http::checkedAPIKey("abc123", "ElevenLabs"), "abc123");
    // Line breaks at the ends usually come from pasting, so they are dropped.
    EXPECT_EQ(Http::checkedAPIKey("\r\nabc123\n\n", "ElevenLabs"), "abc123");
    // Spaces are kept here; trimming them isn't this function's job.
    EXPECT_EQ(Http::checkedAPIKey(" abc ", "ElevenLabs"), " abc ");
    EXPECT_EQ(Http::checkedAPIKey("", "ElevenLabs"), "");
    // A NUL is refused even at the start or end, where a line break would be dropped.
    for (const std::string& bad :
         std::vector<std::string>{"abc\n123", "abc\r123", std::string("abc\0", 4), std::string("\0abc", 4)}) {
        try {
            Http::checkedAPIKey(bad, "ElevenLabs");
            ADD_FAILURE() << "accepted";
        } catch (const TranscriptionError& e) {
            EXPECT_STREQ(e.what(),
                         "ElevenLabs error 0: The API key contains a line break. Enter it again in Settings \u203A "
                         "Transcription.");
        }
    }
}

// Requests carry the API key, so plain HTTP is accepted for loopback hosts and refused for the
// rest.
TEST(HttpAddress, PlainHttpOnlyToThisComputer) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.openai.com/v1/audio/transcriptions", true},
        {"https://10.0.0.5:8443/x", true},
        {"http://127.0.0.1:8080/v1/listen", true},
        {"http://127.3.4.5/x", true},
        {"http://localhost:1234/x", true},
        {"HTTP://LOCALHOST/x", true},
        {"http://[::1]:99/x", true},
        {"http://api.openai.com/v1/audio/transcriptions", false},
        {"http://10.0.0.5/x", false},
        {"http://localhost.example.com/x", false},
        {"http://128.0.0.1/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.allowed) {
            EXPECT_NO_THROW(Http::checkAddress(c.url));
        } else {
            try {
                Http::checkAddress(c.url);
                ADD_FAILURE() << "allowed";
            } catch (const NetworkError& e) {
                EXPECT_EQ(e.kind(), NetworkError::Kind::insecureAddress);
            }
        }
    }
}

TEST(HttpQuery, EncodesNamesAndValuesAsQueryComponents) {
    EXPECT_EQ(Http::queryString({}), "");
    EXPECT_EQ(Http::queryString({{"model", "nova-3"}, {"smart_format", "true"}, {"language", "he"}}),
              "model=nova-3&smart_format=true&language=he");
    // A space becomes %20 and a real plus sign %2B, since many servers read a bare plus in a query
    // as a space. An empty value keeps its equals sign.
    EXPECT_EQ(Http::queryString({{"model", ""}, {"a b", "x&y=z+1/\u00E9"}}), "model=&a%20b=x%26y%3Dz%2B1%2F%C3%A9");
}

// With no answer there is no status to report, so the failure has to surface as a NetworkError,
// and a TranscriptionError counts as a mistake.
TEST(HttpNetwork, ClosedPortIsANetworkError) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(ProviderServer::closedPort()) + "/v1/listen";
    try {
        Http::send(request, std::nullopt, "Deepgram");
        ADD_FAILURE() << "no error";
    } catch (const TranscriptionError& e) {
        ADD_FAILURE() << "a transcription error: " << e.what();
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::cannotConnect) << e.what();
        EXPECT_THAT(e.what(), ::testing::HasSubstr("connect"));
        // libcurl's detail once, not its summary before it as well.
        const std::string text = e.what();
        EXPECT_THAT(text, ::testing::StartsWith("Failed to connect to 127.0.0.1 port"));
        const std::string summary = "Couldn't connect to server";
        auto first = text.find(summary);
        // The summary may be missing or appear once; a second hit means that it was joined to a
        // detail that already holds it.
        EXPECT_TRUE(first == std::string::npos || text.find(summary, first + 1) == std::string::npos) << text;
    }
}

TEST_F(HttpTest, ServerThatStopsSendingIsAbortedAtTheIdleLimit) {
    // A session of its own, because the shared one waits far too long for a test.
    HttpSession session(HttpSessionConfiguration{.idleTimeout = 1.0});
    struct Case {
        const char* name;
        ScriptedResponse response;
    };
    auto partial = ScriptedResponse::text(std::string(100, 'y'), 200);
    // Sends 10 of the 100 bytes and then goes silent. The status 200 has already arrived, but the
    // request must still fail.
    partial.stallAfterBytes = 10;
    const Case cases[] = {{"no answer at all", ScriptedResponse::silent()}, {"headers and part of the body", partial}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", "/slow", c.response);
        auto start = Clock::now();
        try {
            session.send(post("/slow"), std::string_view("x"), "ElevenLabs");
            ADD_FAILURE() << "no error";
        } catch (const NetworkError& e) {
            EXPECT_EQ(e.kind(), NetworkError::Kind::timedOut) << e.what();
        }
        double elapsed = secondsSince(start);
        // Just under 1 s allows for timer rounding. The upper bound is loose, for slow machines.
        EXPECT_GE(elapsed, 0.9);
        EXPECT_LT(elapsed, 5.0);
    }
}

TEST_F(HttpTest, IdleLimitCountsSilenceNotTotalTime) {
    // An answer that trickles in over 1.6 s under a 1 s idle limit: the transfer runs
    // past the limit, but no single silence does.
    HttpSession session(HttpSessionConfiguration{.idleTimeout = 1.0});
    auto trickle = ScriptedResponse::json({{"text", "abcdefgh"}});
    // Rounds up so that the body goes out in about four pieces: for 19 bytes the size is 5, which
    // gives 5, 5, 5 and 4. With 0.4 s between them, no gap comes near the 1 s limit.
    trickle.chunkSize = trickle.body.size() / 4 + 1;
    trickle.chunkDelay = 0.4;
    server.script("POST", "/a", trickle);
    auto start = Clock::now();
    EXPECT_EQ(session.send(post("/a"), std::string_view("x"), "OpenAI")["text"], "abcdefgh");
    // Proves that the transfer did outlast the 1 s limit; otherwise the test would show nothing.
    EXPECT_GE(secondsSince(start), 1.1);
}

TEST_F(HttpTest, WholeRequestIsCappedByTheTotalLimit) {
    // The idle limit is far off at 30 s, so a time-out within 5 s can come only from the total
    // limit.
    HttpSession session(HttpSessionConfiguration{.idleTimeout = 30, .totalTimeout = 1.0});
    server.script("POST", "/slow", ScriptedResponse::silent());
    auto start = Clock::now();
    try {
        session.send(post("/slow"), std::string_view("x"), "OpenAI");
        ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::timedOut) << e.what();
    }
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST_F(HttpTest, CancellationEndsTheRequestLongBeforeTheIdleLimit) {
    HttpSession session(HttpSessionConfiguration{.idleTimeout = 30});
    server.script("POST", "/slow", ScriptedResponse::silent());
    CancellationToken token;
    std::thread canceller([&] {
        // Cancels after the server has the request, and 100 ms more, so that send is by then
        // waiting for the answer.
        server.waitForRequests(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    auto start = Clock::now();
    EXPECT_THROW(session.send(post("/slow"), std::string_view("x"), "OpenAI", token), CancelledError);
    // Far below the idle limit of 30 s, so it was the token that ended the request.
    EXPECT_LT(secondsSince(start), 3.0);
    canceller.join();

    // A token cancelled beforehand sends nothing.
    std::size_t before = server.requestCount();
    // The same token, still cancelled, so send must throw before it connects.
    EXPECT_THROW(session.send(post("/slow"), std::string_view("x"), "OpenAI", token), CancelledError);
    EXPECT_EQ(server.requestCount(), before);
}

// One token may serve a long series of polls, so a registration left by each request would pile
// up.
TEST_F(HttpTest, RequestsLeaveNothingOnTheSharedToken) {
    server.script("GET", "/v2/transcript/abc", ScriptedResponse::json({{"status", "queued"}}));
    CancellationToken shared;
    HttpRequest poll;
    poll.url = server.baseAddress() + "/v2/transcript/abc";
    for (int i = 0; i < 5; ++i) Http::send(poll, std::nullopt, "AssemblyAI", shared);
    EXPECT_EQ(shared.registrationCount(), 0u);
    // A failed request too.
    HttpRequest missing = poll;
    missing.url = server.baseAddress() + "/nowhere";
    // Nothing is scripted for this path. The kind of error doesn't matter here, just that the
    // registration is removed when send throws too.
    EXPECT_ANY_THROW(Http::send(missing, std::nullopt, "AssemblyAI", shared));
    EXPECT_EQ(shared.registrationCount(), 0u);
}

TEST_F(HttpTest, SharedSessionServesConcurrentRequests) {
    server.route("POST", "/echo", [](const test::RecordedRequest& r) {
        return ScriptedResponse::json({{"body", r.body}});
    });
    // The same object on both calls: requests through Http::send share one session and its limits.
    EXPECT_EQ(&Http::session(), &Http::session());
    EXPECT_EQ(Http::session().configuration().idleTimeout, 900);
    EXPECT_EQ(Http::session().configuration().totalTimeout, 14400);

    std::vector<std::thread> threads;
    // Sized in advance, so each thread writes to its own element and needs no lock; growing the
    // vector would move elements under the others.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            auto body = "request " + std::to_string(i);
            // body is a local of this thread and outlives the call, so the view into it stays
            // valid.
            answers[i] = Http::send(post("/echo"), std::string_view(body), "OpenAI")["body"].get<std::string>();
        });
    }
    for (auto& t : threads) t.join();
    // Each answer must match its own request, which shows that concurrent transfers on the shared
    // session don't mix up their bodies.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], "request " + std::to_string(i));
}

}  // namespace
}  // namespace murmelode
