#pragma once

#include "Core/Transcript.h"
#include "Transcription/EngineRequest.h"
#include "Transcription/SpeechEngine.h"
#include "support/ProviderServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmelode::test {

// Bytes that a careless body builder would mangle: NUL, CRLF, a fake delimiter.
inline constexpr char audioLiteral[] = "ftypM4A \0\x01\xff\r\n--Murmelode-\r\n\x80 end";
inline const std::string audioBytes(audioLiteral, sizeof audioLiteral - 1);

// One progress text as the main executor received it, with what the engine had
// done by then (it waits while the text is delivered).
struct ProgressEvent {
    std::string text;
    std::size_t requestsBefore = 0;
    std::size_t exportsBefore = 0;
};

struct EngineOutcome {
    std::vector<TranscriptSegment> segments;
    std::exception_ptr error;
    std::vector<ProgressEvent> progress;
    bool finished = false;

    std::vector<std::string> texts() const;
    // what() of the error, empty when there was none.
    std::string message() const;
    template <typename E>
    bool failedWith() const {
        if (!error) return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// Runs an engine the way the service does: on the worker pool, with progress
// handed to a (manual) main executor.
EngineOutcome runEngine(std::shared_ptr<const SpeechEngine> engine, EngineRequest request,
                        const ProviderServer* server = nullptr, std::function<std::size_t()> exportCount = {},
                        CancellationToken cancellation = {}, std::function<void()> whileRunning = {});

// A fresh folder removed at the end of the test, holding "meeting.m4a" with audioBytes.
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    ~EngineTest() override;

    EngineRequest request(std::string model = "model-x", std::optional<std::string> language = std::nullopt,
                          bool diarize = true, double duration = 30) const;

    std::filesystem::path folder;
    std::filesystem::path audio;
    ProviderServer server;
};

// One part of a multipart body.
struct FormPart {
    std::string disposition;  // the Content-Disposition line's value
    std::string contentType;  // empty when the part has none
    std::string content;
};

// The boundary of a "multipart/form-data; boundary=..." header value; empty when absent.
std::string boundaryOf(std::string_view contentType);
// Splits a body at `boundary`. Fails the test when the layout is off.
std::vector<FormPart> parseForm(const std::string& body, const std::string& boundary);
// The body the engines must send: text fields, then the file part, then the end.
std::string expectedForm(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& fileName, const std::string& fileBytes);
// Whether a boundary is "Murmelode-" followed by an upper-case UUID.
bool isFreshBoundary(const std::string& boundary);

}  // namespace murmelode::test
