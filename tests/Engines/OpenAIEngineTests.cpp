/*
 * Checks how the OpenAI engine splits long audio, chooses request fields, reads answers and
 * reports errors. Some tests call its static planning and parsing functions directly; the others
 * run the whole engine against a scripted local server and a fake exporter. Those compare complete
 * request bodies, progress texts and resulting segments. The server and exporter keep counting for
 * the length of one test, so tests that run the engine several times work with running totals.
 */
#include "EngineHarness.h"
#include "FakeExporter.h"
#include "Transcription/OpenAIEngine.h"
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace murmelode::test {
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Part = OpenAIEngine::Part;

constexpr const char* path = "/v1/audio/transcriptions";

class OpenAIEngineTest : public EngineTest {
protected:
    // Must be declared before engine, whose initializer uses it. The server belongs to the base
    // class and therefore exists before both.
    std::shared_ptr<FakeExporter> exporter = std::make_shared<FakeExporter>();
    // 1200 is the part length in seconds, the same value the planning test passes to plan.
    std::shared_ptr<OpenAIEngine> engine = std::make_shared<OpenAIEngine>(1200, exporter, server.baseAddress());

    EngineOutcome run(const EngineRequest& r) {
        // The callback holds its own shared pointer, so the exporter stays alive for as long as
        // the callback does, without capturing the fixture.
        auto e = exporter;
        return runEngine(engine, r, &server, [e] { return e->exportCount(); });
    }
};

// An empty plan means the file goes out whole. With 1200 s parts that holds up to 1260 s, while
// 1260.5 s gives a second part of 60.5 s.
TEST(OpenAIPlan, PartsOfTheLengthWithAShortLastPartFolded) {
    struct Case {
        double duration;
        std::vector<Part> parts;
    };
    // The limit for a last part is exactly one second: 2401 leaves 1 s after two full parts and
    // keeps a third, while 2400.5 leaves 0.5 s, so the second part grows to 1200.5. NaN and
    // infinity must give no parts.
    const Case cases[] = {
        {0, {}},
        {1260, {}},
        {1260.5, {{0, 1200}, {1200, 60.5}}},
        {2400, {{0, 1200}, {1200, 1200}}},
        {3600, {{0, 1200}, {1200, 1200}, {2400, 1200}}},
        {2401, {{0, 1200}, {1200, 1200}, {2400, 1}}},
        // Slivers below a second join the part before.
        {2400.5, {{0, 1200}, {1200, 1200.5}}},
        {3600.000001, {{0, 1200}, {1200, 1200}, {2400, 1200.000001}}},
        {std::nan(""), {}},
        {INFINITY, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        auto parts = OpenAIEngine::plan(c.duration, 1200);
        // Has to be an ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_DOUBLE_EQ(parts[i].start, c.parts[i].start) << i;
            // Lengths come from subtracting starts, which can leave rounding noise. 1e-9 allows
            // for that and still tells 1200.000001 from 1200.
            EXPECT_NEAR(parts[i].length, c.parts[i].length, 1e-9) << i;
        }
    }
    // A part length that is not positive never splits (and never loops).
    EXPECT_TRUE(OpenAIEngine::plan(5000, 0).empty());
    EXPECT_TRUE(OpenAIEngine::plan(5000, -1).empty());
}

TEST_F(OpenAIEngineTest, TheModelNameChoosesTheAnswerFormat) {
    struct Case {
        std::string model;
        std::optional<std::string> language;
        Fields fields;
    };
    // Matching is case-sensitive: "Whisper-1" and "gpt-DIARIZE" fall back to plain json.
    // "whisper-diarize" shows that the diarize format wins over the whisper one and brings
    // chunking_strategy with it. The language field comes last, and is left out when no language
    // is set.
    const Case cases[] = {
        {"gpt-4o-transcribe-diarize",
         std::nullopt,
         {{"model", "gpt-4o-transcribe-diarize"}, {"response_format", "diarized_json"}, {"chunking_strategy", "auto"}}},
        {"whisper-1", std::nullopt, {{"model", "whisper-1"}, {"response_format", "verbose_json"}}},
        {"Whisper-1", std::nullopt, {{"model", "Whisper-1"}, {"response_format", "json"}}},
        {"gpt-4o-transcribe", "he", {{"model", "gpt-4o-transcribe"}, {"response_format", "json"}, {"language", "he"}}},
        {"", std::nullopt, {{"model", ""}, {"response_format", "json"}}},
        {"whisper-diarize",
         "en",
         {{"model", "whisper-diarize"},
          {"response_format", "diarized_json"},
          {"chunking_strategy", "auto"},
          {"language", "en"}}},
        {"gpt-DIARIZE", std::nullopt, {{"model", "gpt-DIARIZE"}, {"response_format", "json"}}},
    };
    // This one scripted answer has to serve all seven requests of the loop.
    server.script("POST", path, ScriptedResponse::json({{"text", ""}}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.model);
        // diarize does not matter: speakers follow from the model alone.
        auto outcome = run(request(c.model, c.language, i % 2 == 0, 1260));
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_EQ(outcome.texts(), std::vector<std::string>{"Transcribing with OpenAI\u2026"});
        // The server is shared by all cases, so case i starts with i requests already received.
        // Equality also shows that the progress text arrives before the case's own request.
        EXPECT_EQ(outcome.progress[0].requestsBefore, i);

        auto sent = server.requests().at(i);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, path);
        EXPECT_EQ(sent.header("Authorization"), "Bearer test-key-123");
        std::string boundary = boundaryOf(sent.header("Content-Type").value_or(""));
        EXPECT_TRUE(isFreshBoundary(boundary)) << boundary;
        EXPECT_EQ(sent.body, expectedForm(boundary, c.fields, "meeting.m4a", audioBytes));
    }
    // 1260 s is the longest duration that is not split, so the original file is sent and nothing
    // is exported.
    EXPECT_EQ(exporter->exportCount(), 0u);
}

// Of five entries three survive. A start given as a string or a missing text drops the entry. Text
// that trims to nothing, here a space and U+2028, keeps its entry with an empty string, and a
// numeric speaker only loses the speaker.
TEST(OpenAIAnswer, SegmentsAreTrimmedAndMalformedOnesDropped) {
    json answer = {{"text", "ignored"},
                   {"segments", json::array({
                                    {{"text", "\n Hello there \t"}, {"start", 0}, {"end", 2.5}, {"speaker", "A"}},
                                    {{"text", "x"}, {"start", "1"}, {"end", 2}},
                                    {{"start", 1}, {"end", 2}},
                                    {{"text", " \u2028"}, {"start", 3}, {"end", 4}, {"speaker", 1}},
                                    {{"text", "Bye"}, {"start", 4}, {"end", 5}, {"speaker", "B"}},
                                })}};
    auto segments = OpenAIEngine::timedSegments(answer);
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->size(), 3u);
    EXPECT_EQ((*segments)[0].text, "Hello there");
    EXPECT_EQ((*segments)[0].speaker, "A");
    EXPECT_EQ((*segments)[1].text, "");
    EXPECT_EQ((*segments)[1].speaker, std::nullopt);
    EXPECT_DOUBLE_EQ((*segments)[1].start, 3);
    EXPECT_EQ((*segments)[2].text, "Bye");

    // A list with no usable entry gives no result rather than an empty list, which is what lets
    // the engine fall back to the plain text field.
    EXPECT_FALSE(OpenAIEngine::timedSegments({{"segments", json::array()}}));
    EXPECT_FALSE(OpenAIEngine::timedSegments({{"segments", json::array({1, {{"text", "a"}}})}}));
    EXPECT_FALSE(OpenAIEngine::timedSegments(json::array()));
}

TEST_F(OpenAIEngineTest, AWholeTextLastsTheMeasuredLengthOfTheSentFile) {
    exporter->setDuration("meeting.m4a", 12.5);
    struct Case {
        json answer;
        std::size_t count;
    };
    // An empty segment list, or one with only malformed entries, falls back to the whole text as a
    // single segment. Empty or missing text gives no segment at all, and that is not an error.
    const Case cases[] = {
        {{{"text", " All of it "}}, 1},
        {{{"segments", json::array()}, {"text", " All of it "}}, 1},
        {{{"segments", json::array({"x"})}, {"text", " All of it "}}, 1},
        {{{"segments", json::array()}, {"text", ""}}, 0},
        {json::object(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        server.script("POST", path, ScriptedResponse::json(c.answer));
        auto outcome = run(request("gpt-4o-transcribe", std::nullopt, true, 30));
        ASSERT_FALSE(outcome.error) << outcome.message();
        ASSERT_EQ(outcome.segments.size(), c.count);
        if (c.count == 1) {
            // Unlike the text of timed segments, the whole text keeps its surrounding spaces.
            EXPECT_EQ(outcome.segments[0].text, " All of it ");  // unchanged
            EXPECT_DOUBLE_EQ(outcome.segments[0].start, 0);
            EXPECT_DOUBLE_EQ(outcome.segments[0].end, 12.5);  // measured, not the request's 30 s
            EXPECT_EQ(outcome.segments[0].speaker, std::nullopt);
        }
    }
    ASSERT_FALSE(exporter->measured().empty());
    EXPECT_EQ(exporter->measured().front(), audio);
}

TEST_F(OpenAIEngineTest, ALongFileIsSentInPartsShiftedOntoItsTimeline) {
    // Only the last part needs a scripted length: its answer is bare text, so its end has to come
    // from measuring the file.
    exporter->setDuration("part-2.m4a", 1199.5);
    server.script("POST", path,
                  {ScriptedResponse::json(
                       {{"segments", json::array({{{"text", " one "}, {"start", 0}, {"end", 2}, {"speaker", "A"}}})}}),
                   ScriptedResponse::json(
                       {{"segments", json::array({{{"text", "two"}, {"start", 10}, {"end", 12}, {"speaker", "A"}},
                                                  {{"text", "three"}, {"start", 13}, {"end", 14}}})}}),
                   ScriptedResponse::json({{"text", "tail"}})});

    auto outcome = run(request("whisper-1", "en", true, 3600));
    ASSERT_FALSE(outcome.error) << outcome.message();

    // Each part's text comes before that part is cut and sent.
    ASSERT_EQ(outcome.progress.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(outcome.progress[k].text,
                  "Transcribing with OpenAI \u2013 part " + std::to_string(k + 1) + " of 3\u2026");
        // For k = 1, exactly one export and one request are done, so the parts are handled
        // strictly in turn and not cut ahead.
        EXPECT_EQ(outcome.progress[k].exportsBefore, k);
        EXPECT_EQ(outcome.progress[k].requestsBefore, k);
    }

    auto exports = exporter->exports();
    ASSERT_EQ(exports.size(), 3u);
    auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // File names count from 0, while the progress texts count from 1.
        std::string name = "part-" + std::to_string(i) + ".m4a";
        EXPECT_EQ(exports[i].source, audio);
        EXPECT_EQ(exports[i].destination, folder / name);
        // Ranges are start and length in 1/600 s: 1200 s is 720000 units, so part 2 starts at
        // 1440000.
        EXPECT_EQ(exports[i].range, (SpeechTimeRange{static_cast<std::int64_t>(i) * 720000, 720000}));
        std::string boundary = boundaryOf(sent[i].header("Content-Type").value_or(""));
        EXPECT_EQ(
            sent[i].body,
            expectedForm(boundary, {{"model", "whisper-1"}, {"response_format", "verbose_json"}, {"language", "en"}},
                         name, FakeExporter::bytesFor(name)));
        // The engine leaves its part files for the service to remove.
        EXPECT_TRUE(std::filesystem::exists(folder / name));
    }

    ASSERT_EQ(outcome.segments.size(), 4u);
    EXPECT_EQ(outcome.segments[0].text, "one");
    EXPECT_DOUBLE_EQ(outcome.segments[0].start, 0);
    EXPECT_DOUBLE_EQ(outcome.segments[0].end, 2);
    EXPECT_EQ(outcome.segments[1].text, "two");
    // The second part starts at 1200 s, so its local 10 to 12 s become 1210 to 1212 s.
    EXPECT_DOUBLE_EQ(outcome.segments[1].start, 1210);
    EXPECT_DOUBLE_EQ(outcome.segments[1].end, 1212);
    // Speaker labels pass through as received; "A" from the second part is not told apart from "A"
    // in the first.
    EXPECT_EQ(outcome.segments[1].speaker, "A");
    EXPECT_DOUBLE_EQ(outcome.segments[2].start, 1213);
    EXPECT_EQ(outcome.segments[3].text, "tail");
    EXPECT_DOUBLE_EQ(outcome.segments[3].start, 2400);
    // 2400 s for the start of the part plus the measured 1199.5 s, not the planned 1200 s.
    EXPECT_DOUBLE_EQ(outcome.segments[3].end, 3599.5);
    EXPECT_EQ(outcome.segments[3].speaker, std::nullopt);
}

TEST_F(OpenAIEngineTest, PartRangesAtTimescale600) {
    struct Case {
        double duration;
        std::vector<SpeechTimeRange> ranges;
    };
    // In the first case the rest is 60.5 s, and 60.5 × 600 = 36300. In the second the 0.4 s sliver
    // is folded in, so the last part lasts 1200.4 s, or 720240 units.
    const Case cases[] = {
        {1260.5, {{0, 720000}, {720000, 36300}}},
        {2400.4, {{0, 720000}, {720000, 720240}}},
    };
    server.script("POST", path, ScriptedResponse::json({{"text", ""}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        // The exporter keeps the exports of earlier cases, so each case looks only at those added
        // after this count.
        std::size_t before = exporter->exportCount();
        auto outcome = run(request("gpt-4o-transcribe", std::nullopt, false, c.duration));
        ASSERT_FALSE(outcome.error) << outcome.message();
        auto exports = exporter->exports();
        ASSERT_EQ(exports.size() - before, c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(exports[before + i].range, c.ranges[i]) << i;
        EXPECT_EQ(outcome.texts().back(), "Transcribing with OpenAI \u2013 part 2 of 2\u2026");
    }
}

TEST_F(OpenAIEngineTest, TheFirstFailingPartEndsTheCall) {
    server.script("POST", path,
                  {ScriptedResponse::json({{"segments", json::array({{{"text", "a"}, {"start", 0}, {"end", 1}}})}}),
                   ScriptedResponse::json({{"error", {{"message", "Audio too short"}}}}, 400)});
    auto failed = run(request("whisper-1", std::nullopt, false, 3600));
    ASSERT_TRUE(failed.failedWith<TranscriptionError>()) << failed.message();
    EXPECT_EQ(failed.message(), "OpenAI error 400: Audio too short");
    // The second of three parts is refused, so the third is neither announced nor cut.
    EXPECT_EQ(exporter->exportCount(), 2u);
    EXPECT_EQ(failed.texts().size(), 2u);

    // An export error passes through unchanged.
    exporter->failExport(3);
    // The first run left two exports on the counter, so failing the third hits the very first part
    // of this run.
    auto exportFailed = run(request("whisper-1", std::nullopt, false, 3600));
    EXPECT_EQ(exportFailed.message(), "The export failed.");
    // Still the two requests of the first run: a part whose export fails is never sent.
    EXPECT_EQ(server.requestCount(), 2u + 0u);
}

}  // namespace
}  // namespace murmelode::test
