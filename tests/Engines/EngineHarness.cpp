/*
 * Drives a speech engine to completion inside a test and checks the multipart bodies it sends.
 * runEngine spawns a coroutine on a manual executor, pumps that executor on the calling thread,
 * and returns what the coroutine recorded in a shared state object. The fixture gives each test
 * its own temporary folder with an audio file and builds requests pointing at it. The form helpers
 * work in opposite directions: one splits a received body into parts, the other builds the exact
 * bytes to compare with.
 */
#include "EngineHarness.h"

#include "Async/ManualExecutor.h"
#include "Async/Spawn.h"

#include <stdlib.h>
#include <fstream>
#include <regex>
#include <system_error>
#include <thread>

namespace murmelode::test {

std::vector<std::string> EngineOutcome::texts() const {
    std::vector<std::string> out;
    for (const auto& p : progress) out.push_back(p.text);
    return out;
}

// An exception_ptr can only be inspected by rethrowing it. The text is copied into the returned
// string, and error stays set, so this can be called repeatedly.
std::string EngineOutcome::message() const {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(not a std::exception)";
    }
}

namespace {

// Held through a shared_ptr by runEngine, the coroutine and its progress callback, so it lasts as
// long as its last user. The server is a plain pointer and must outlive the run.
struct Shared {
    EngineOutcome outcome;
    const ProviderServer* server = nullptr;
    std::function<std::size_t()> exportCount;
};

// The parameters are taken by value so that the coroutine frame owns them; references could dangle
// once the coroutine suspends. Failures are stored instead of leaving the coroutine, so the caller
// can examine them as a result.
Task<void> drive(std::shared_ptr<Executor> executor, std::shared_ptr<const SpeechEngine> engine, EngineRequest request,
                 CancellationToken cancellation, std::shared_ptr<Shared> shared) {
    try {
        auto segments = co_await transcribeOffMain(
            executor, engine, request,
            [shared](const std::string& text) {
                // Both counts stay 0 when the caller passed no server or no export counter.
                ProgressEvent event{text, 0, 0};
                if (shared->server) event.requestsBefore = shared->server->requestCount();
                if (shared->exportCount) event.exportsBefore = shared->exportCount();
                shared->outcome.progress.push_back(event);
            },
            cancellation);
        shared->outcome.segments = std::move(segments);
    } catch (...) {
        shared->outcome.error = std::current_exception();
    }
    // Reached after success and after failure alike, so it marks the end of the run, not its
    // success.
    shared->outcome.finished = true;
}

}  // namespace

EngineOutcome runEngine(std::shared_ptr<const SpeechEngine> engine, EngineRequest request, const ProviderServer* server,
                        std::function<std::size_t()> exportCount, CancellationToken cancellation,
                        std::function<void()> whileRunning) {
    auto executor = std::make_shared<ManualExecutor>();
    auto shared = std::make_shared<Shared>();
    shared->server = server;
    shared->exportCount = std::move(exportCount);
    spawn(executor, drive(executor, std::move(engine), std::move(request), std::move(cancellation), shared));
    std::thread side;
    // This thread is about to be busy pumping the executor, so whileRunning needs a thread of its
    // own to act during the run, for example to cancel the token.
    if (whileRunning) side = std::thread(whileRunning);
    bool idle = executor->runUntilIdle(30);
    // Destroying a thread that is still joinable terminates the process, so the join comes before
    // anything else, even when the pump timed out.
    if (side.joinable()) side.join();
    EXPECT_TRUE(idle) << "the engine did not finish within 30 s";
    EXPECT_TRUE(shared->outcome.finished);
    return shared->outcome;
}

EngineTest::EngineTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murmelode-engines-XXXXXX").string();
    // mkdtemp replaces the six trailing X characters in place, which is why it gets the string's
    // writable buffer and why folder is set only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder = pattern;
    audio = folder / "meeting.m4a";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a test body reads it.
    std::ofstream(audio, std::ios::binary) << audioBytes;
}

EngineTest::~EngineTest() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

EngineRequest EngineTest::request(std::string model, std::optional<std::string> language, bool diarize,
                                  double duration) const {
    EngineRequest r;
    r.audio = audio;
    r.duration = duration;
    r.language = std::move(language);
    r.diarize = diarize;
    r.model = std::move(model);
    r.apiKey = "test-key-123";
    return r;
}

std::string boundaryOf(std::string_view contentType) {
    constexpr std::string_view prefix = "multipart/form-data; boundary=";
    if (!contentType.starts_with(prefix)) return {};
    return std::string(contentType.substr(prefix.size()));
}

std::vector<FormPart> parseForm(const std::string& body, const std::string& boundary) {
    std::vector<FormPart> parts;
    const std::string delimiter = "--" + boundary;
    const std::string closing = delimiter + "--\r\n";
    EXPECT_TRUE(body.size() >= closing.size() && body.ends_with(closing)) << "no closing delimiter";
    std::size_t at = 0;
    // A part's delimiter ends in CRLF while the closing one continues with "--", so the loop stops
    // at the closing delimiter without consuming it.
    while (body.compare(at, delimiter.size() + 2, delimiter + "\r\n") == 0) {
        at += delimiter.size() + 2;
        std::size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos) break;
        FormPart part;
        std::string headers = body.substr(at, headersEnd - at);
        std::size_t lineStart = 0;
        while (lineStart <= headers.size()) {
            std::size_t lineEnd = headers.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) lineEnd = headers.size();
            std::string line = headers.substr(lineStart, lineEnd - lineStart);
            if (line.starts_with("Content-Disposition: ")) part.disposition = line.substr(21);
            if (line.starts_with("Content-Type: ")) part.contentType = line.substr(14);
            lineStart = lineEnd + 2;
        }
        at = headersEnd + 4;
        // The CRLF before a delimiter belongs to the delimiter, not the content. Searching for
        // both together lets content hold line breaks and partial delimiters, such as the
        // "--Murmelode-" in audioBytes.
        std::size_t next = body.find("\r\n" + delimiter, at);
        if (next == std::string::npos) break;
        part.content = body.substr(at, next - at);
        parts.push_back(part);
        // Steps over the CRLF only, leaving the position on the dashes that the loop condition
        // compares next.
        at = next + 2;
    }
    EXPECT_EQ(at, body.size() - closing.size()) << "the parts do not end at the closing delimiter";
    return parts;
}

// Fields are written in the order given and values are not escaped, so a comparison with this body
// also fixes the field order.
std::string expectedForm(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& fileName, const std::string& fileBytes) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
            "\"\r\nContent-Type: audio/mp4\r\n\r\n" + fileBytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

// Checks the shape only, over the whole string; it does not compare boundaries of different
// requests.
bool isFreshBoundary(const std::string& boundary) {
    static const std::regex pattern("Murmelode-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(boundary, pattern);
}

}  // namespace murmelode::test
