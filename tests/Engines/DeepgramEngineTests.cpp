/*
 * Checks the single request DeepgramEngine makes and how it reads the answer. The audio is posted
 * as the plain body, and all options travel in the query string. The reading is a static function
 * from JSON and request to segments, so most of its cases run without a server. It prefers the
 * utterances and falls back to one segment with the whole transcript when there are none.
 */
#include "EngineHarness.h"
#include "Transcription/DeepgramEngine.h"
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

namespace murmelode::test {
namespace {

using nlohmann::json;

class DeepgramEngineTest : public EngineTest {
protected:
    std::shared_ptr<DeepgramEngine> engine = std::make_shared<DeepgramEngine>(server.baseAddress());
};

// The target is compared as one string, which fixes the order of the options as well as their
// encoding. Without a language the query ends in detect_language=true, otherwise in language with
// its value.
TEST_F(DeepgramEngineTest, SendsTheFileWithEveryOptionInTheQuery) {
    struct Case {
        std::string model;
        std::optional<std::string> language;
        bool diarize;
        std::string target;
    };
    // An empty model is still sent as "model=" and not left out. In the last case a plain + could
    // be read as a space by the receiver, so it becomes %2B, while ~ . _ - stay as they are.
    const Case cases[] = {
        {"nova-2", std::nullopt, true,
         "/v1/listen?model=nova-2&smart_format=true&punctuate=true&utterances=true&diarize=true&detect_language=true"},
        {"nova-2", "he", false,
         "/v1/listen?model=nova-2&smart_format=true&punctuate=true&utterances=true&diarize=false&language=he"},
        {"", "en", true, "/v1/listen?model=&smart_format=true&punctuate=true&utterances=true&diarize=true&language=en"},
        // Reserved characters are encoded; a space is %20, not +.
        {"nova 3/general&x=1+2#\xC3\xA9?;~._-", std::nullopt, false,
         "/v1/listen?model=nova%203%2Fgeneral%26x%3D1%2B2%23%C3%A9%3F%3B~._-&smart_format=true&punctuate=true"
         "&utterances=true&diarize=false&detect_language=true"},
    };
    // An empty results object is a valid answer with nothing in it, so each run succeeds with no
    // segments.
    server.script("POST", "/v1/listen", ScriptedResponse::json({{"results", json::object()}}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.target);
        auto outcome = runEngine(engine, request(c.model, c.language, c.diarize), &server);
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_TRUE(outcome.segments.empty());
        ASSERT_EQ(outcome.progress.size(), 1u);
        EXPECT_EQ(outcome.progress[0].text, "Uploading to Deepgram & transcribing\u2026");
        // The log keeps growing over the rounds: round i finds i earlier requests. Seeing exactly
        // i here proves that the text was shown before the upload, and the request of this round
        // is then at index i.
        EXPECT_EQ(outcome.progress[0].requestsBefore, i);

        auto sent = server.requests().at(i);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.header("Authorization"), "Token test-key-123");
        EXPECT_EQ(sent.header("Content-Type"), "audio/mp4");
        EXPECT_EQ(sent.body, audioBytes);
    }
}

// The channels hold a transcript too, but it is ignored as soon as utterances exist. Of the twelve
// utterances ten become segments; the one with a string as start and the one without a transcript
// are dropped. A bad speaker only costs the label, never the segment.
TEST(DeepgramAnswer, UtterancesBecomeSegmentsWithNumberedSpeakers) {
    json answer = {
        {"results",
         {{"channels", json::array({{{"alternatives", json::array({{{"transcript", "ignored"}}})}}})},
          {"utterances", json::array({
                             {{"transcript", "zero"}, {"start", 0.5}, {"end", 1.25}, {"speaker", 0}},
                             {{"transcript", "one"}, {"start", 1.5}, {"end", 2}, {"speaker", 1}},
                             {{"transcript", "two"}, {"start", 2}, {"end", 3}, {"speaker", 2.0}},
                             {{"transcript", "text"}, {"start", 3}, {"end", 4}, {"speaker", "1"}},
                             {{"transcript", "cut"}, {"start", 4}, {"end", 5}, {"speaker", 1.7}},
                             {{"transcript", "huge"}, {"start", 5}, {"end", 6}, {"speaker", 1e30}},
                             {{"transcript", "negative"}, {"start", 6}, {"end", 7}, {"speaker", -1}},
                             {{"transcript", "max"}, {"start", 7}, {"end", 8}, {"speaker", 18446744073709551615ull}},
                             {{"transcript", " none "}, {"start", 8}, {"end", 9}},
                             {{"transcript", "bool"}, {"start", 9}, {"end", 10}, {"speaker", true}},
                             {{"transcript", "bad"}, {"start", "9"}, {"end", 10}},
                             {{"start", 9}, {"end", 10}},
                         })}}}};
    struct Expected {
        const char* text;
        std::optional<std::string> speaker;
    };
    // In the order of the utterances. A numeric speaker is cut to a whole number, so 2.0 gives "2"
    // and 1.7 gives "1", and -1 keeps its sign. The values 1e30 and 18446744073709551615 are too
    // large and give no label, as do a string and a boolean.
    const Expected expected[] = {{"zero", "0"},          {"one", "1"},          {"two", "2"},
                                 {"text", std::nullopt}, {"cut", "1"},          {"huge", std::nullopt},
                                 {"negative", "-1"},     {"max", std::nullopt}, {" none ", std::nullopt},
                                 {"bool", std::nullopt}};
    EngineRequest request;
    request.diarize = true;
    // Differs from all times in the answer, so it would show if it were used; utterances bring
    // their own times.
    request.duration = 99;
    auto segments = DeepgramEngine::segments(answer, request);
    // Must be fatal, since the loop uses the same index for both lists.
    ASSERT_EQ(segments.size(), std::size(expected));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].text, expected[i].text);
        EXPECT_EQ(segments[i].speaker, expected[i].speaker) << expected[i].text;
    }
    EXPECT_DOUBLE_EQ(segments[0].start, 0.5);
    EXPECT_DOUBLE_EQ(segments[0].end, 1.25);

    // Without diarize no segment has a speaker, whatever the answer says.
    request.diarize = false;
    for (const auto& s : DeepgramEngine::segments(answer, request)) EXPECT_EQ(s.speaker, std::nullopt) << s.text;
}

// Without utterances the answer has no times to use, so the whole text becomes one segment from 0
// to the duration in the request. Only the first alternative of the channel counts. A missing
// level, a wrong type or an empty transcript gives no segment and no error.
TEST(DeepgramAnswer, WithoutUtterancesTheFirstAlternativeIsTheWholeText) {
    // Wraps the alternatives in a single channel, the shape in which the answer carries them.
    auto channels = [](json alternatives) { return json::array({{{"alternatives", alternatives}}}); };
    struct Case {
        const char* name;
        json answer;
        const char* text;  // null: no segment
    };
    const Case cases[] = {
        {"empty utterances",
         {{"results",
           {{"utterances", json::array()},
            {"channels", channels(json::array({{{"transcript", " Whole "}}, {{"transcript", "second"}}}))}}}},
         " Whole "},
        {"no utterances", {{"results", {{"channels", channels(json::array({{{"transcript", "T"}}}))}}}}, "T"},
        {"empty transcript", {{"results", {{"channels", channels(json::array({{{"transcript", ""}}}))}}}}, nullptr},
        {"empty channels", {{"results", {{"channels", json::array()}}}}, nullptr},
        {"no alternatives", {{"results", {{"channels", json::array({json::object()})}}}}, nullptr},
        {"alternatives empty", {{"results", {{"channels", channels(json::array())}}}}, nullptr},
        {"transcript not a string",
         {{"results", {{"channels", channels(json::array({{{"transcript", 1}}}))}}}},
         nullptr},
        {"results not an object", {{"results", json::array()}}, nullptr},
        {"an array", json::array(), nullptr},
    };
    EngineRequest request;
    request.diarize = true;
    request.duration = 61.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto segments = DeepgramEngine::segments(c.answer, request);
        // These cases end here, because the checks below need a first segment.
        if (!c.text) {
            EXPECT_TRUE(segments.empty());
            continue;
        }
        ASSERT_EQ(segments.size(), 1u);
        // The spaces around " Whole " stay: the text is not trimmed.
        EXPECT_EQ(segments[0].text, c.text);
        EXPECT_DOUBLE_EQ(segments[0].start, 0);
        EXPECT_DOUBLE_EQ(segments[0].end, 61.5);
        // No label although the request has diarize on, because a whole transcript cannot be
        // assigned to one speaker.
        EXPECT_EQ(segments[0].speaker, std::nullopt);
    }
}

// The same reading once more, this time through the HTTP route, to show that the engine passes the
// parsed answer on to it.
TEST_F(DeepgramEngineTest, ReturnsTheUtterancesOfTheAnswer) {
    server.script(
        "POST", "/v1/listen",
        ScriptedResponse::json(
            {{"results",
              {{"utterances", json::array({{{"transcript", "Hello."}, {"start", 0.2}, {"end", 1.4}, {"speaker", 1}},
                                           {{"transcript", "Hi."}, {"start", 1.5}, {"end", 2}, {"speaker", 0}}})}}}}));
    auto outcome = runEngine(engine, request("nova-2", "en", true), &server);
    ASSERT_FALSE(outcome.error) << outcome.message();
    ASSERT_EQ(outcome.segments.size(), 2u);
    EXPECT_EQ(outcome.segments[0].text, "Hello.");
    EXPECT_EQ(outcome.segments[0].speaker, "1");
    EXPECT_EQ(outcome.segments[1].speaker, "0");
    // Each segment gets an id of its own, which the answer does not supply.
    EXPECT_NE(outcome.segments[0].id, outcome.segments[1].id);

    // A 200 with an empty body is not JSON. It must end in the message about an unreadable answer,
    // not in an empty result.
    server.script("POST", "/v1/listen", ScriptedResponse::text("", 200));
    auto empty = runEngine(engine, request(), &server);
    EXPECT_EQ(empty.message(), "Deepgram returned a response Murmelode couldn't read.");
}

}  // namespace
}  // namespace murmelode::test
