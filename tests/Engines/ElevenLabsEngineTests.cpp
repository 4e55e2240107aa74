/*
 * Checks the multipart upload ElevenLabsEngine sends and how it turns the words of the answer into
 * segments. A run shows its progress text, reads the file, posts one form and parses the reply.
 * The reading is a static function that takes the JSON and the duration, so its cases run without
 * a server. Usable words are grouped by speaker and time; if there are none, the plain text of the
 * answer becomes one segment.
 */
#include "EngineHarness.h"
#include "Transcription/ElevenLabsEngine.h"
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

namespace murmelode::test {
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

class ElevenLabsEngineTest : public EngineTest {
protected:
    std::shared_ptr<ElevenLabsEngine> engine = std::make_shared<ElevenLabsEngine>(server.baseAddress());
};

// The order of the form fields is part of the check. language_code comes last and only when a
// language is set; without one, no field takes its place. An empty model is still sent as an empty
// field.
TEST_F(ElevenLabsEngineTest, SendsOneMultipartUploadWithTheFieldsInOrder) {
    struct Case {
        std::optional<std::string> language;
        bool diarize;
        std::string model;
        Fields fields;
    };
    const Case cases[] = {
        {std::nullopt,
         true,
         "scribe_v1",
         {{"model_id", "scribe_v1"},
          {"diarize", "true"},
          {"timestamps_granularity", "word"},
          {"tag_audio_events", "false"}}},
        {"he",
         false,
         "scribe_v1",
         {{"model_id", "scribe_v1"},
          {"diarize", "false"},
          {"timestamps_granularity", "word"},
          {"tag_audio_events", "false"},
          {"language_code", "he"}}},
        {std::nullopt,
         false,
         "",
         {{"model_id", ""}, {"diarize", "false"}, {"timestamps_granularity", "word"}, {"tag_audio_events", "false"}}},
    };
    server.script("POST", "/v1/speech-to-text", ScriptedResponse::json({{"text", ""}, {"words", json::array()}}));
    // Kept across the rounds, so that a boundary used for two uploads in a row is noticed.
    std::string previousBoundary;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        auto outcome = runEngine(engine, request(c.model, c.language, c.diarize), &server);
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_TRUE(outcome.segments.empty());

        // The progress text is delivered before anything is sent.
        ASSERT_EQ(outcome.progress.size(), 1u);
        EXPECT_EQ(outcome.progress[0].text, "Uploading to ElevenLabs & transcribing\u2026");
        EXPECT_EQ(outcome.progress[0].requestsBefore, i);

        auto sent = server.requests().at(i);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/v1/speech-to-text");
        EXPECT_EQ(sent.header("xi-api-key"), "test-key-123");
        // The key goes into a header of its own, and no Authorization header may be sent along
        // with it.
        EXPECT_EQ(sent.headerCount("Authorization"), 0u);
        std::string boundary = boundaryOf(sent.header("Content-Type").value_or(""));
        EXPECT_TRUE(isFreshBoundary(boundary)) << boundary;
        EXPECT_NE(boundary, previousBoundary);
        previousBoundary = boundary;
        // Rebuilds the form with the boundary the engine chose and compares it byte for byte,
        // which covers the order of the parts, their headers and the audio.
        EXPECT_EQ(sent.body, expectedForm(boundary, c.fields, "meeting.m4a", audioBytes));
        // One part for each field, plus one for the file.
        EXPECT_EQ(parseForm(sent.body, boundary).size(), c.fields.size() + 1);
    }
}

// What a segment should contain, without its id, which is generated and cannot be predicted.
struct Expected {
    std::string text;
    double start;
    double end;
    std::optional<std::string> speaker;
};

// A failed ASSERT leaves only this helper, not the calling test. That is enough to keep the loop
// from reading past the end of the shorter list.
void expectSegments(const std::vector<TranscriptSegment>& actual, const std::vector<Expected>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_DOUBLE_EQ(actual[i].start, expected[i].start);
        EXPECT_DOUBLE_EQ(actual[i].end, expected[i].end);
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
    }
}

// The first three words form "Hello world." from 0.1 to 1.1: the spacing entry is skipped, a space
// is put between words, and none goes before the full stop. The audio event, the entries lacking a
// text or a numeric time, and the bare number are left out. "then" starts only 0.1 s after "Next"
// but gets its own segment, as it has no speaker.
TEST(ElevenLabsAnswer, UsableWordsAreGroupedAndTheRestIsSkipped) {
    json answer = {
        {"text", "Hello world. Next"},
        {"words", json::array({
                      {{"text", "Hello"}, {"start", 0.1}, {"end", 0.5}, {"type", "word"}, {"speaker_id", "speaker_0"}},
                      {{"text", " "}, {"start", 0.5}, {"end", 0.6}, {"type", "spacing"}, {"speaker_id", "speaker_0"}},
                      // No type, or one that is not a string: still a word.
                      {{"text", "world"}, {"start", 0.6}, {"end", 1.0}, {"speaker_id", "speaker_0"}},
                      {{"text", "."}, {"start", 1}, {"end", 1.1}, {"type", 7}, {"speaker_id", "speaker_0"}},
                      {{"text", "(laughs)"}, {"start", 1.1}, {"end", 1.2}, {"type", "audio_event"}},
                      {{"text", "Bad"}, {"start", "1.2"}, {"end", 1.3}},
                      {{"text", "NoEnd"}, {"start", 1.2}},
                      {{"start", 1.2}, {"end", 1.3}},
                      5,
                      {{"text", "Next"}, {"start", 1.2}, {"end", 1.6}, {"speaker_id", "speaker_1"}},
                      // A speaker that is not a string is no speaker.
                      {{"text", "then"}, {"start", 1.7}, {"end", 2.0}, {"speaker_id", 1}},
                  })},
    };
    // The duration of 30 must not show up in the result, because usable words bring their own
    // times.
    expectSegments(
        ElevenLabsEngine::segments(answer, 30),
        {{"Hello world.", 0.1, 1.1, "speaker_0"}, {"Next", 1.2, 1.6, "speaker_1"}, {"then", 1.7, 2.0, std::nullopt}});
}

// The whole text is used when the list of words is missing, empty, of the wrong type or without a
// usable word, such as one with spacing only. It then runs from 0 to the given 42.5 s, has no
// speaker and is not trimmed. An empty or non-string text gives no segment, and neither does an
// answer that is not an object.
TEST(ElevenLabsAnswer, FallsBackToTheWholeTextOnlyWithoutUsableWords) {
    struct Case {
        const char* name;
        json answer;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"empty words, text", {{"words", json::array()}, {"text", "Whole text "}}, {{"Whole text ", 0, 42.5, {}}}},
        {"no usable word",
         {{"words", json::array({{{"text", "x"}, {"type", "spacing"}, {"start", 0}, {"end", 1}}})}, {"text", "x"}},
         {{"x", 0, 42.5, {}}}},
        {"words not an array", {{"words", "nope"}, {"text", "T"}}, {{"T", 0, 42.5, {}}}},
        {"empty words and text", {{"words", json::array()}, {"text", ""}}, {}},
        {"text not a string", {{"text", 3}}, {}},
        {"an array", json::array(), {}},
        {"a string", "words", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSegments(ElevenLabsEngine::segments(c.answer, 42.5), c.expected);
    }
}

TEST_F(ElevenLabsEngineTest, ReturnsTheGroupedWordsOfTheAnswer) {
    // Labels come through as the provider wrote them, also when diarize is off.
    server.script(
        "POST", "/v1/speech-to-text",
        ScriptedResponse::json(
            {{"words",
              json::array({{{"text", "Hi"}, {"start", 0}, {"end", 0.4}, {"speaker_id", "speaker_3"}},
                           {{"text", "there"}, {"start", 0.5}, {"end", 0.9}, {"speaker_id", "speaker_3"}}})}}));
    auto outcome = runEngine(engine, request("scribe_v1", std::nullopt, false), &server);
    ASSERT_FALSE(outcome.error) << outcome.message();
    // The answer has no spacing entry between the two words, so the space comes from the grouping
    // itself. The times run from the first start to the last end.
    expectSegments(outcome.segments, {{"Hi there", 0, 0.9, "speaker_3"}});
}

// Two failures of different kinds: a reply with status 200 that is not JSON becomes a
// TranscriptionError, while an unreadable file keeps its own exception type.
TEST_F(ElevenLabsEngineTest, ProtocolAndFileErrors) {
    server.script("POST", "/v1/speech-to-text", ScriptedResponse::text("<html>busy</html>", 200, "text/html"));
    auto html = runEngine(engine, request(), &server);
    ASSERT_TRUE(html.failedWith<TranscriptionError>());
    EXPECT_EQ(html.message(), "ElevenLabs returned a response Murmelode couldn't read.");

    // A file that cannot be read ends the call with the system's error, before any upload.
    auto missing = request();
    missing.audio = folder / "gone.m4a";
    // The run above has already sent a request, so the check needs the count from this point.
    std::size_t before = server.requestCount();
    auto unreadable = runEngine(engine, missing, &server);
    EXPECT_TRUE(unreadable.failedWith<std::filesystem::filesystem_error>()) << unreadable.message();
    // Looks for the file name only, since the wording of the system's message differs between
    // platforms.
    EXPECT_NE(unreadable.message().find("gone.m4a"), std::string::npos) << unreadable.message();
    EXPECT_EQ(server.requestCount(), before);
}

}  // namespace
}  // namespace murmelode::test
