#pragma once

#include "Async/Cancellation.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelode {

// One request an engine builds.
struct HttpRequest {
    std::string method = "GET";
    // https, or http to a loopback host only.
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Longest wait for the connection, in seconds.
    double timeoutInterval = 60;
    // The API key inside a header; replaced in any error text that echoes it.
    std::string secret;
};

// Limits of a session, in seconds.
struct HttpSessionConfiguration {
    // A transfer that moves no byte for this long is aborted.
    double idleTimeout = 900;
    // Longest time for one whole request.
    double totalTimeout = 14400;
};

// A client over libcurl. Thread-safe: any number of threads may send at once.
class HttpSession {
public:
    explicit HttpSession(HttpSessionConfiguration configuration = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const HttpSessionConfiguration& configuration() const { return configuration_; }

    // Sends the request (with `body` as its upload data when present), blocking the
    // calling thread until the whole answer is in, and returns the parsed JSON.
    // Throws NetworkError when the transfer fails, CancelledError once `cancellation`
    // fires, TranscriptionError::api for a status outside 200-299 and
    // TranscriptionError::badResponse for a successful answer that is not JSON.
    // `provider` is the display name used in those errors. Headers and bodies are
    // never logged.
    nlohmann::json send(const HttpRequest& request, std::optional<std::string_view> body, std::string_view provider,
                        const CancellationToken& cancellation = {}) const;

private:
    struct Shared;
    HttpSessionConfiguration configuration_;
    std::unique_ptr<Shared> shared_;
};

namespace Http {

// The one client every engine request goes through, created on first use.
HttpSession& session();

// session().send(...).
nlohmann::json send(const HttpRequest& request, std::optional<std::string_view> body, std::string_view provider,
                    const CancellationToken& cancellation = {});

// Whether an HTTP status counts as success: 200 to 299.
constexpr bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The text of an error answer whose body is not usable as a message: its first
// 300 bytes, with each invalid or cut-off UTF-8 sequence replaced by U+FFFD.
std::string fallbackMessage(std::string_view body);

// The message of an error answer: the provider's own text when `body` is JSON that
// holds one, else fallbackMessage of the body; `secret` is replaced in either.
std::string errorAnswerMessage(std::string_view body, std::string_view secret);

// The API key as it may go into a header: line breaks around it are dropped; one
// inside it (or a NUL) fails with TranscriptionError::api(provider, 0, …) before
// anything is sent.
std::string checkedAPIKey(std::string_view key, std::string_view provider);

// The message used when a header would carry a line break.
inline constexpr std::string_view apiKeyLineBreakMessage =
    "The API key contains a line break. Enter it again in Settings \u203A Transcription.";

// Refuses (NetworkError::insecureAddress) an address that is not https, unless it
// is plain http to a loopback host.
void checkAddress(const std::string& url);

// name=value pairs joined with "&", each side percent-encoded as a query component
// (everything but letters, digits and "-._~").
std::string queryString(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace Http

}  // namespace murmelode
