/*
 * Runs AssemblyAIEngine against a scripted HTTP server and checks both the requests it sends and
 * what it makes of the answers. A run uploads the audio, creates a job from the returned URL, then
 * waits and polls until the job ends. A completed job without utterances costs one more request,
 * for its sentences. The fixture scripts the upload and the job creation, so a test usually adds
 * the poll answers before it calls runEngine. A fake sleeper replaces the waits and records them,
 * which lets hours of polling be tested; the cancellation test uses the real wait instead.
 */
#include "EngineHarness.h"
#include "FakeSleeper.h"
#include "Transcription/AssemblyAIEngine.h"
#include "Transcription/TranscriptionError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace murmelode::test {
namespace {

using nlohmann::json;

// A poll answer with nothing but the id and the status. It suits the states before the end, since
// a completed job is read further for its utterances.
ScriptedResponse status(const std::string& s) { return ScriptedResponse::json({{"id", "job1"}, {"status", s}}); }

// The server belongs to the base class, which is constructed first, so the member initialisers and
// the constructor below may already use it.
class AssemblyAIEngineTest : public EngineTest {
protected:
    // Default answers for the first two requests of a run. Scripting the same route again in a
    // test replaces them, and a single answer is repeated for as long as the route is asked.
    AssemblyAIEngineTest() {
        server.script("POST", "/v2/upload", ScriptedResponse::json({{"upload_url", "https://cdn.example/u/1"}}));
        server.script("POST", "/v2/transcript", ScriptedResponse::json({{"id", "job1"}, {"status", "queued"}}));
    }

    // Must stay above the engine: members are initialised in the order of declaration, and the
    // engine is built with this pointer.
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>(&server);
    std::shared_ptr<AssemblyAIEngine> engine =
        std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(server.baseAddress()), sleeper);

    // Filters the request log by exact path, so the polls of job1 do not include the requests for
    // its sentences. The log covers the whole test, so tests with several runs have to compare
    // with an earlier count.
    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }
};

TEST_F(AssemblyAIEngineTest, UploadsCreatesAJobAndPollsEveryFourSecondsUntilItCompletes) {
    // One utterance for each reading rule. The second has a string as its start and is dropped.
    // The third has a number as its speaker, so it keeps its text but gets no label. The fourth
    // has a fraction of a millisecond in its end.
    json completed = {
        {"status", "completed"},
        {"utterances", json::array({
                           {{"text", "Good morning."}, {"start", 1500}, {"end", 4250}, {"speaker", "A"}},
                           {{"text", "Bad"}, {"start", "0"}, {"end", 1}},
                           {{"text", " Morning! "}, {"start", 4300}, {"end", 5000}, {"speaker", 2}},
                           {{"text", "Hi"}, {"start", 5000}, {"end", 6000.5}, {"speaker", "B"}},
                       })},
    };
    // The answers are given out in order, one for each poll, so this list fixes the number of
    // polls at three.
    server.script("GET", "/v2/transcript/job1",
                  {status("queued"), status("processing"), ScriptedResponse::json(completed)});

    auto outcome = runEngine(engine, request("best", "en", true), &server);
    ASSERT_FALSE(outcome.error) << outcome.message();

    auto sent = server.requests();
    // Upload, job creation and three polls.
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.header("authorization"), "test-key-123") << r.target;  // no scheme word
        EXPECT_EQ(r.headerCount("authorization"), 1u);
    }
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/v2/upload");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
    // The upload is the plain bytes of the file, without a form around them.
    EXPECT_EQ(sent[0].body, audioBytes);

    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].target, "/v2/transcript");
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    // Compared as parsed JSON: the order of the members is free, but a missing or additional
    // member fails.
    EXPECT_EQ(json::parse(sent[1].body), (json{{"audio_url", "https://cdn.example/u/1"},
                                               {"speaker_labels", true},
                                               {"punctuate", true},
                                               {"format_text", true},
                                               {"language_code", "en"},
                                               {"speech_model", "best"}}));
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(sent[i].method, "GET");
        EXPECT_EQ(sent[i].target, "/v2/transcript/job1");
        EXPECT_TRUE(sent[i].body.empty());
    }

    // A 4 s wait before each poll, the first right after the job was created.
    auto sleeps = sleeper->sleeps();
    ASSERT_EQ(sleeps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sleeps[i].seconds, 4.0);
        // Ties each wait to its place in the run. Upload and job creation make 2 requests, and
        // each poll adds one, so the waits must see 2, 3 and 4. A poll sent before its wait would
        // shift these counts.
        EXPECT_EQ(sleeps[i].requestsBefore, 2 + i);
    }

    ASSERT_EQ(outcome.progress.size(), 2u);
    EXPECT_EQ(outcome.progress[0].text, "Uploading to AssemblyAI\u2026");
    EXPECT_EQ(outcome.progress[0].requestsBefore, 0u);
    EXPECT_EQ(outcome.progress[1].text, "AssemblyAI is transcribing\u2026");
    // The second text is shown once the job exists and before the first poll, hence after exactly
    // 2 requests.
    EXPECT_EQ(outcome.progress[1].requestsBefore, 2u);

    // Milliseconds become seconds; texts are kept as sent; malformed ones are dropped.
    ASSERT_EQ(outcome.segments.size(), 3u);
    EXPECT_EQ(outcome.segments[0].text, "Good morning.");
    EXPECT_DOUBLE_EQ(outcome.segments[0].start, 1.5);
    EXPECT_DOUBLE_EQ(outcome.segments[0].end, 4.25);
    EXPECT_EQ(outcome.segments[0].speaker, "A");
    EXPECT_EQ(outcome.segments[1].text, " Morning! ");
    // The speaker was sent as the number 2, and a label that is not a string counts as no speaker.
    EXPECT_EQ(outcome.segments[1].speaker, std::nullopt);
    // 6000.5 ms divided by 1000: the fraction survives, so the time must not pass through a whole
    // number.
    EXPECT_DOUBLE_EQ(outcome.segments[2].end, 6.0005);
    EXPECT_EQ(outcome.segments[2].speaker, "B");
}

// Builds the job description directly, without a server. A request left at its defaults asks for
// language detection and names no model. Once a language is set, language_code takes the place of
// language_detection, and a set model is sent as speech_model.
TEST(AssemblyAIJob, MembersFollowTheRequest) {
    EngineRequest r;
    r.diarize = false;
    json job = AssemblyAIEngine::jobObject(r, "u");
    EXPECT_EQ(job, (json{{"audio_url", "u"},
                         {"speaker_labels", false},
                         {"punctuate", true},
                         {"format_text", true},
                         {"language_detection", true}}));

    r.language = "he";
    r.model = "nano";
    r.diarize = true;
    job = AssemblyAIEngine::jobObject(r, "u");
    EXPECT_EQ(job.value("language_code", ""), "he");
    EXPECT_FALSE(job.contains("language_detection"));
    EXPECT_EQ(job.value("speech_model", ""), "nano");
    // The fallback is false, the opposite of the expected value, so a missing member fails here as
    // well.
    EXPECT_EQ(job.value("speaker_labels", false), true);
}

// Only the exact word ends the polling. A missing status, a number, an array instead of an object
// and "Completed" with a capital all mean "not yet", so four such answers plus the real one make 5
// polls, each with its own wait.
TEST_F(AssemblyAIEngineTest, AnyOtherOrMissingStatusKeepsPolling) {
    server.script("GET", "/v2/transcript/job1",
                  {ScriptedResponse::json(json::object()), ScriptedResponse::json({{"status", 5}}),
                   ScriptedResponse::json(json::array()), status("Completed"),
                   ScriptedResponse::json({{"status", "completed"},
                                           {"utterances", json::array({{{"text", "x"}, {"start", 0}, {"end", 1}}})}})});
    auto outcome = runEngine(engine, request(), &server);
    ASSERT_FALSE(outcome.error) << outcome.message();
    EXPECT_EQ(requestsTo("GET", "/v2/transcript/job1").size(), 5u);
    EXPECT_EQ(sleeper->sleeps().size(), 5u);
    ASSERT_EQ(outcome.segments.size(), 1u);
}

// The job itself fails here although the polls are answered, so the message carries 0 where an
// HTTP error carries its status code. An error member that is missing or not a string gives
// "unknown error".
TEST_F(AssemblyAIEngineTest, AFailedJobEndsWithItsErrorText) {
    struct Case {
        json answer;
        const char* message;
    };
    const Case cases[] = {
        {{{"status", "error"}, {"error", "Audio file is corrupt"}}, "AssemblyAI error 0: Audio file is corrupt"},
        {{{"status", "error"}}, "AssemblyAI error 0: unknown error"},
        {{{"status", "error"}, {"error", {{"message", "x"}}}}, "AssemblyAI error 0: unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Scripted anew in each round, so that each run sees "processing" first and the failure on
        // its second poll.
        server.script("GET", "/v2/transcript/job1", {status("processing"), ScriptedResponse::json(c.answer)});
        std::size_t before = server.requestCount();
        auto outcome = runEngine(engine, request(), &server);
        ASSERT_TRUE(outcome.failedWith<TranscriptionError>()) << outcome.message();
        EXPECT_EQ(outcome.message(), c.message);
        // Upload, job, two polls; no sentences.
        EXPECT_EQ(server.requestCount() - before, 4u);
    }
    EXPECT_TRUE(requestsTo("GET", "/v2/transcript/job1/sentences").empty());
}

// When the completed job has no utterances to offer, the engine asks for the sentences and joins
// neighbours into longer segments. Speakers in the sentences are ignored, even though this request
// asks for them.
TEST_F(AssemblyAIEngineTest, WithoutUtterancesTheSentencesAreGroupedWithoutSpeakers) {
    // The gap of 500 ms between the first two sentences keeps them together, while the 3000 ms
    // before "Later." start a new segment. "Broken" has no end and is dropped, so it does not
    // bridge that gap.
    json sentences = {{"sentences", json::array({
                                        {{"text", "First one."}, {"start", 0}, {"end", 2000}, {"speaker", "A"}},
                                        {{"text", "Second."}, {"start", 2500}, {"end", 3000}, {"speaker", "B"}},
                                        {{"text", "Broken"}, {"start", 3000}},
                                        {{"text", "Later."}, {"start", 6000}, {"end", 7000}},
                                    })}};
    // Four forms of "no utterances": missing, empty, null, and a list holding only numbers. A list
    // with a malformed object is treated differently, as EmptyResultsWithoutError shows.
    const json completedAnswers[] = {
        {{"status", "completed"}},
        {{"status", "completed"}, {"utterances", json::array()}},
        {{"status", "completed"}, {"utterances", nullptr}},
        {{"status", "completed"}, {"utterances", json::array({1, 2})}},
    };
    server.script("GET", "/v2/transcript/job1/sentences", ScriptedResponse::json(sentences));
    for (const auto& completed : completedAnswers) {
        SCOPED_TRACE(completed.dump());
        server.script("GET", "/v2/transcript/job1", ScriptedResponse::json(completed));
        // The log still holds the requests of earlier rounds, so each round is checked for exactly
        // one more.
        std::size_t before = requestsTo("GET", "/v2/transcript/job1/sentences").size();
        auto outcome = runEngine(engine, request("", std::nullopt, true), &server);
        ASSERT_FALSE(outcome.error) << outcome.message();
        auto asked = requestsTo("GET", "/v2/transcript/job1/sentences");
        ASSERT_EQ(asked.size(), before + 1);
        EXPECT_EQ(asked.back().header("authorization"), "test-key-123");
        EXPECT_TRUE(asked.back().body.empty());

        ASSERT_EQ(outcome.segments.size(), 2u);
        EXPECT_EQ(outcome.segments[0].text, "First one. Second.");
        EXPECT_DOUBLE_EQ(outcome.segments[0].start, 0);
        // The joined segment runs from the start of its first sentence to the end of its last,
        // 3000 ms.
        EXPECT_DOUBLE_EQ(outcome.segments[0].end, 3);
        EXPECT_EQ(outcome.segments[0].speaker, std::nullopt);
        EXPECT_EQ(outcome.segments[1].text, "Later.");
        EXPECT_DOUBLE_EQ(outcome.segments[1].start, 6);
    }
}

// A finished job that yields no text is a success with no segments, not an error. This holds for
// both sources, the utterances and the sentences.
TEST_F(AssemblyAIEngineTest, EmptyResultsWithoutError) {
    // Utterances that are all malformed: empty, and no sentences request.
    server.script("GET", "/v2/transcript/job1",
                  ScriptedResponse::json({{"status", "completed"},
                                          {"utterances", json::array({{{"text", 1}, {"start", 0}, {"end", 1}}})}}));
    auto malformed = runEngine(engine, request(), &server);
    ASSERT_FALSE(malformed.error) << malformed.message();
    EXPECT_TRUE(malformed.segments.empty());
    EXPECT_TRUE(requestsTo("GET", "/v2/transcript/job1/sentences").empty());

    // A sentences answer without a usable list.
    server.script("GET", "/v2/transcript/job1", ScriptedResponse::json({{"status", "completed"}}));
    for (const json& answer : {json::object(), json{{"sentences", "x"}}, json{{"sentences", json::array({1})}}}) {
        server.script("GET", "/v2/transcript/job1/sentences", ScriptedResponse::json(answer));
        auto outcome = runEngine(engine, request(), &server);
        ASSERT_FALSE(outcome.error) << outcome.message();
        EXPECT_TRUE(outcome.segments.empty()) << answer.dump();
    }
}

// Both values must be strings, since the next request is built from each. The run stops at the
// step whose answer lacks one: a numeric upload_url means no job is created, and a numeric id
// means no wait and no poll.
TEST_F(AssemblyAIEngineTest, MissingUploadURLOrJobIdIsABadResponse) {
    const char* message = "AssemblyAI returned a response Murmelode couldn't read.";

    server.script("POST", "/v2/upload", ScriptedResponse::json({{"upload_url", 3}}));
    auto noURL = runEngine(engine, request(), &server);
    ASSERT_TRUE(noURL.failedWith<TranscriptionError>());
    EXPECT_EQ(noURL.message(), message);
    EXPECT_TRUE(requestsTo("POST", "/v2/transcript").empty());

    server.script("POST", "/v2/upload", ScriptedResponse::json({{"upload_url", "u"}}));
    server.script("POST", "/v2/transcript", ScriptedResponse::json({{"id", 17}}));
    auto noId = runEngine(engine, request(), &server);
    ASSERT_TRUE(noId.failedWith<TranscriptionError>());
    EXPECT_EQ(noId.message(), message);
    // Only the upload text was shown; the second one waits for a job id.
    EXPECT_EQ(noId.texts().size(), 1u);
    EXPECT_TRUE(sleeper->sleeps().empty());
}

// The id comes from the server and is put into the poll path, so whatever it contains has to stay
// within one segment. A slash becomes %2F and a question mark %3F, otherwise they would split the
// path or start a query.
TEST_F(AssemblyAIEngineTest, TheJobIdIsOnePathSegment) {
    struct Case {
        std::string id;
        std::string path;
    };
    // An id of just ".." would be read as a step up the path, so its dots are encoded, while the
    // dot in "1.2" stays. The two UTF-8 bytes of the accented letter are encoded one by one.
    const Case cases[] = {
        {"a/b c?d#e&f=g+h", "/v2/transcript/a%2Fb%20c%3Fd%23e%26f%3Dg%2Bh"},
        {"..", "/v2/transcript/%2E%2E"},
        {"\xC3\xA9-1.2_3~", "/v2/transcript/%C3%A9-1.2_3~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        server.script("POST", "/v2/transcript", ScriptedResponse::json({{"id", c.id}}));
        server.script("GET", c.path, ScriptedResponse::json({{"status", "completed"}}));
        server.script("GET", c.path + "/sentences", ScriptedResponse::json({{"sentences", json::array()}}));
        auto outcome = runEngine(engine, request(), &server);
        ASSERT_FALSE(outcome.error) << outcome.message();
        auto sent = server.requests();
        // Guards the index below, since size() - 2 would wrap around on a shorter list.
        ASSERT_GE(sent.size(), 2u);
        // The completed answer has no utterances, so the run ends with the poll followed by the
        // sentences request, and both must carry the encoded id.
        EXPECT_EQ(sent[sent.size() - 2].target, c.path);
        EXPECT_EQ(sent.back().target, c.path + "/sentences");
    }
}

// The limit is 4 hours, or 14400 s, measured with the sleeper's time. It is checked after a poll
// and not before, so time that passes during a wait never costs the job its last poll.
TEST_F(AssemblyAIEngineTest, PollingGivesUpAfterFourHoursWithOneLastPoll) {
    const char* message = "AssemblyAI error 0: The transcription did not finish within 4 hours.";
    server.script("GET", "/v2/transcript/job1", status("processing"));

    // Just short of the limit after the second poll: it goes on; the third is the last.
    sleeper->suspendDuring({0, 14400 - 8 - 0.1});
    auto late = runEngine(engine, request(), &server);
    ASSERT_TRUE(late.failedWith<TranscriptionError>()) << late.message();
    EXPECT_EQ(late.message(), message);
    EXPECT_EQ(requestsTo("GET", "/v2/transcript/job1").size(), 3u);

    // Exactly at the limit: that poll is the last one.
    sleeper = std::make_shared<FakeSleeper>(&server);
    // 8 s of waiting plus 14392 s give exactly 14400 s, so the limit itself already counts as
    // reached.
    sleeper->suspendDuring({0, 14400 - 8});
    // The engine holds the sleeper it was built with, so a new sleeper has no effect without a new
    // engine.
    engine = std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(server.baseAddress()), sleeper);
    auto atLimit = runEngine(engine, request(), &server);
    EXPECT_EQ(atLimit.message(), message);
    // The 3 polls of the first run are still in the log, and this run adds 2.
    EXPECT_EQ(requestsTo("GET", "/v2/transcript/job1").size(), 3u + 2u);

    // A job that completes on the last poll is still read.
    sleeper = std::make_shared<FakeSleeper>(&server);
    // The first wait alone goes far beyond the limit, yet the poll after it is made and its answer
    // counts.
    sleeper->suspendDuring({20000});
    engine = std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(server.baseAddress()), sleeper);
    server.script("GET", "/v2/transcript/job1",
                  ScriptedResponse::json({{"status", "completed"},
                                          {"utterances", json::array({{{"text", "x"}, {"start", 0}, {"end", 1}}})}}));
    auto last = runEngine(engine, request(), &server);
    ASSERT_FALSE(last.error) << last.message();
    EXPECT_EQ(last.segments.size(), 1u);
}

// Built without a sleeper, the engine really waits here. The test shows that a cancel ends the
// wait at once instead of being noticed only after the 4 s are over.
TEST_F(AssemblyAIEngineTest, CancellationInterruptsTheWait) {
    server.script("GET", "/v2/transcript/job1", status("processing"));
    auto real = std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(server.baseAddress()));
    CancellationToken token;
    auto started = std::chrono::steady_clock::now();
    auto outcome = runEngine(real, request(), &server, {}, token, [this, token] {
        // The job exists: the engine is now in its first 4 s wait.
        if (server.waitForRequests(2)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Cancels through a copy of the token, which shares its state with the one the engine was
        // given. It also runs when the two requests did not arrive, so that the run still ends.
        token.cancel();
    });
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(outcome.failedWith<CancelledError>()) << outcome.message();
    // The bound has to stay below the 4 s of one wait, or an uninterrupted wait would pass too.
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_TRUE(requestsTo("GET", "/v2/transcript/job1").empty());
}

}  // namespace
}  // namespace murmelode::test
