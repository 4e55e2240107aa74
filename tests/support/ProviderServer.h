#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelode::test {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    // The raw request target: path and query exactly as sent.
    std::string target;
    // The target before "?", and the raw query after it (empty when none).
    std::string path;
    std::string query;
    // Header names as sent; lookups ignore case.
    std::vector<std::pair<std::string, std::string>> headers;
    // The raw body bytes (multipart bodies included, unparsed).
    std::string body;
    // Seconds since the server started.
    double receivedAt = 0;

    std::optional<std::string> header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
    // The query's name=value items in order, values still percent-encoded.
    std::vector<std::pair<std::string, std::string>> queryItems() const;
};

// One scripted answer.
struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Send the headers and this many body bytes, then go silent until the server stops.
    std::optional<std::size_t> stallAfterBytes;
    // Send nothing at all until the server stops.
    bool stallBeforeHeaders = false;
    // Wait this long (real seconds) before answering.
    double delay = 0;
    // Send the body in pieces of this many bytes, `chunkDelay` real seconds apart.
    std::size_t chunkSize = 0;
    double chunkDelay = 0;

    static ScriptedResponse json(const nlohmann::json& value, int status = 200);
    static ScriptedResponse text(std::string body, int status = 200, std::string contentType = "text/plain");
    // Never answers; the connection stays open until the server stops.
    static ScriptedResponse silent();
};

// A loopback HTTP server for engine tests. It binds 127.0.0.1 on a free port,
// records every request, and answers each method and path from its script;
// unscripted requests get 404 with {"error":"no route"}. Thread-safe.
class ProviderServer {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    ProviderServer();
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>".
    std::string baseAddress() const;

    // Answers `method` `path` (path without query) with the responses in order;
    // the last one repeats. Replaces an earlier script of that route.
    void script(std::string method, std::string path, std::vector<ScriptedResponse> responses);
    void script(std::string method, std::string path, ScriptedResponse response);
    // Answers the route from a function, called on a server thread.
    void route(std::string method, std::string path, Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits (real time) until at least `count` requests were received.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Stops serving and releases stalled answers. Called by the destructor.
    void stop();

    // A loopback port on which nothing listens (bound once, then closed).
    static int closedPort();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace murmelode::test
