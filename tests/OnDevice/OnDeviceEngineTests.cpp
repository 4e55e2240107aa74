/*
 * Checks OnDeviceEngine against a fake recognizer that writes its calls into a log, so no speech
 * model is needed. The first two tests cover the static locale choices; the fixture tests drive a
 * whole transcription through run(). Progress texts go both into texts and into the recognizer's
 * log, which shows where they fall between the recognizer's own calls. The fake outlives a single
 * run, so a test that needs an empty log or other failure switches puts a new one in recognizer
 * first.
 */
#include "Transcription/OnDeviceEngine.h"

#include "Async/ManualExecutor.h"
#include "OnDevice/FakeRecognizer.h"
#include "Transcription/TranscriptionError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murmelode {
namespace {

using test::FakeRecognizer;
using ::testing::ElementsAre;

TEST(OnDeviceResolvedLocaleTest, Table) {
    struct Case {
        std::optional<std::string> code;
        std::string current;
        std::string expected;
    };
    // With a code, the system locale plays no part: "he" and "en" get a fixed region and other
    // codes pass unchanged. Without one, the system locale keeps its own spelling, except that a
    // Hebrew one becomes "he-IL".
    const std::vector<Case> cases = {
        {"he", "de_DE", "he-IL"},
        {"en", "he_IL", "en-US"},
        {"fr", "de_DE", "fr"},
        {"EN", "de_DE", "EN"},  // codes compare exactly
        {"en-GB", "de_DE", "en-GB"},
        {std::nullopt, "he_IL", "he-IL"},
        {std::nullopt, "he", "he-IL"},
        {std::nullopt, "de_CH", "de_CH"},
        {std::nullopt, "en_US_POSIX", "en_US_POSIX"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OnDeviceEngine::resolvedLocale(c.code, SpeechLocale(c.current)).identifier(), c.expected)
            << c.code.value_or("(none)") << " on " << c.current;
    }
}

TEST(OnDeviceMatchTest, ExactTagFirstThenTheFirstOfTheSameLanguage) {
    // "en_US" stands last and is spelled with an underscore, yet it wins for "en-US": the
    // separator doesn't count, and the locale returned is the list's own entry, not the one asked
    // for.
    std::vector<SpeechLocale> english{SpeechLocale("en-GB"), SpeechLocale("en-AU"), SpeechLocale("en_US")};
    EXPECT_EQ(OnDeviceEngine::match(english, SpeechLocale("en-US"))->identifier(), "en_US");
    // With no equal tag the list's order decides: "fr-FR" is passed over and "en-GB" comes before
    // "en-AU".
    EXPECT_EQ(OnDeviceEngine::match({SpeechLocale("fr-FR"), SpeechLocale("en-GB"), SpeechLocale("en-AU")},
                                    SpeechLocale("en-US"))
                  ->identifier(),
              "en-GB");
    EXPECT_EQ(OnDeviceEngine::match(english, SpeechLocale("he-IL")), std::nullopt);
    EXPECT_EQ(OnDeviceEngine::match({}, SpeechLocale("en-US")), std::nullopt);
    // Two absent language codes are the same language.
    EXPECT_EQ(OnDeviceEngine::match({SpeechLocale("fr"), SpeechLocale("_US")}, SpeechLocale(""))->identifier(), "_US");
}

class OnDeviceEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    // The engine reads this through a function, so a test can change it between runs to play
    // another system locale.
    SpeechLocale current{"de_DE"};
    // Grows over all runs of one test; it is not cleared between them.
    std::vector<std::string> texts;

    EngineRequest request(std::optional<std::string> language = "en", bool farField = false) {
        EngineRequest r;
        r.audio = "/tmp/Murmelode-TEST/speech-0.m4a";
        r.duration = 12.5;
        r.language = std::move(language);
        r.farField = farField;
        r.apiKey = "ignored";
        return r;
    }

    // The engine runs on the executor's own thread, so progress arrives at once.
    std::vector<TranscriptSegment> run(const EngineRequest& r) {
        // A new engine for each run, so what carries over from one run to the next is the
        // recognizer, current and texts.
        OnDeviceEngine engine(recognizer, [this] { return current; });
        EngineProgress progress(
            executor,
            [this](const std::string& text) {
                // Noting the text in the recognizer's log as well puts progress and recognizer
                // calls into one sequence that a test can compare as a whole.
                texts.push_back(text);
                recognizer->note("progress " + text);
            },
            CancellationToken());
        return engine.transcribe(r, progress, CancellationToken());
    }

    // Catches only TranscriptionError; another exception leaves the helper and fails the test, so
    // the kind of error is checked along the way.
    TranscriptionError runExpectingTranscriptionError(const EngineRequest& r) {
        try {
            run(r);
        } catch (const TranscriptionError& e) {
            return e;
        }
        // ADD_FAILURE rather than FAIL, since FAIL returns without a value and can't be used in a
        // function that returns one. The error returned below merely satisfies the signature.
        ADD_FAILURE() << "no TranscriptionError";
        return TranscriptionError::noSpeech();
    }

    // Takes the message of any standard exception, for failures that the engine hands on without
    // turning them into a TranscriptionError.
    std::string runExpectingError(const EngineRequest& r) {
        try {
            run(r);
        } catch (const std::exception& e) {
            return e.what();
        }
        ADD_FAILURE() << "no error";
        return {};
    }
};

TEST_F(OnDeviceEngineTest, WithoutABackendEveryCallNeedsANewerSystem) {
    // A null recognizer stands for a system without a speech backend. The call must fail with a
    // clear message instead of reaching for the recognizer.
    OnDeviceEngine engine(nullptr);
    try {
        engine.transcribe(request(), EngineProgress(), CancellationToken());
        FAIL() << "no error";
    } catch (const TranscriptionError& e) {
        EXPECT_EQ(e.kind(), TranscriptionError::Kind::requiresNewerMacOS);
        EXPECT_STREQ(e.what(),
                     "Apple on-device transcription needs macOS 26 or later. Choose a cloud engine in Settings.");
    }
}

TEST_F(OnDeviceEngineTest, InstalledModelRunsTheGeneralTranscriberInOrder) {
    // Each result is a text, a start and a duration, while a segment has a start and an end: 0.5 +
    // 1.25 gives 1.75 and 2.0 + 1.5 gives 3.5. White space around the text is trimmed.
    recognizer->results = {{"  Hello there.\n", 0.5, 1.25}, {"General Kenobi", 2.0, 1.5}};
    auto segments = run(request());

    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "Hello there.");
    EXPECT_DOUBLE_EQ(segments[0].start, 0.5);
    EXPECT_DOUBLE_EQ(segments[0].end, 1.75);
    EXPECT_EQ(segments[0].speaker, std::nullopt);
    EXPECT_EQ(segments[1].text, "General Kenobi");
    EXPECT_DOUBLE_EQ(segments[1].end, 3.5);
    EXPECT_NE(segments[0].id, segments[1].id);

    EXPECT_THAT(texts, ElementsAre("Transcribing on this Mac…"));
    // The whole log is compared, so an added, missing or moved call fails here. The reservation
    // comes before the installation request, and the progress text comes before the analyzer is
    // made.
    EXPECT_THAT(recognizer->log(), ElementsAre("status", "general locales", "open speech-0.m4a", "reserve en-US",
                                               "installation request en-US", "progress Transcribing on this Mac…",
                                               "analyzer", "analyze", "finalize through 12.500000"));
    ASSERT_TRUE(recognizer->module);
    EXPECT_EQ(*recognizer->module, (TranscriberModule{TranscriberKind::general, SpeechLocale("en-US"), false, false}));
}

TEST_F(OnDeviceEngineTest, UnaskedAuthorizationIsRequestedAndItsAnswerIgnored) {
    for (auto answer :
         {SpeechAuthorization::denied, SpeechAuthorization::restricted, SpeechAuthorization::authorized}) {
        // A new fake per answer: its log starts empty, so index 1 is the call right after
        // "status".
        recognizer = std::make_shared<FakeRecognizer>();
        recognizer->status = SpeechAuthorization::notDetermined;
        recognizer->answer = answer;
        run(request());
        auto log = recognizer->log();
        // An assertion, because indexing a shorter log would be undefined.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1], "request authorization");
        EXPECT_EQ(log.back(), "finalize through 12.500000");
    }
    // A status already settled is not asked about again, and a refusal doesn't stop the run: the
    // locale query follows "status" directly.
    for (auto status : {SpeechAuthorization::denied, SpeechAuthorization::restricted}) {
        recognizer = std::make_shared<FakeRecognizer>();
        recognizer->status = status;
        run(request());
        EXPECT_EQ(recognizer->log()[1], "general locales");
    }
}

TEST_F(OnDeviceEngineTest, EnglishFallsBackToTheFirstEnglishLocaleListed) {
    // "en" resolves to "en-US", which is not in this list, so the first entry of the same language
    // is taken.
    recognizer->general = {SpeechLocale("fr-FR"), SpeechLocale("en-GB"), SpeechLocale("en-AU")};
    run(request("en"));
    ASSERT_TRUE(recognizer->module);
    EXPECT_EQ(recognizer->module->kind, TranscriberKind::general);
    EXPECT_EQ(recognizer->module->locale.identifier(), "en-GB");
}

TEST_F(OnDeviceEngineTest, WithoutALanguageTheSystemLocaleIsAsked) {
    // "de-DE" is listed first, but the exact tag of "de_CH" is "de-CH", so the third entry must
    // win over the mere language match.
    recognizer->general = {SpeechLocale("de-DE"), SpeechLocale("he-IL"), SpeechLocale("de-CH")};
    current = SpeechLocale("de_CH");
    run(request(std::nullopt));
    EXPECT_EQ(recognizer->module->locale.identifier(), "de-CH");

    // Any Hebrew system locale asks for "he-IL".
    current = SpeechLocale("he_US");
    run(request(std::nullopt));
    EXPECT_EQ(recognizer->module->locale.identifier(), "he-IL");
}

TEST_F(OnDeviceEngineTest, DictationServesLanguagesTheGeneralTranscriberLacks) {
    // English is in both lists and Hebrew only in the dictation list. That shows both the fallback
    // to dictation and that the general transcriber is preferred where both could serve.
    recognizer->general = {SpeechLocale("en-US")};
    recognizer->dictation = {SpeechLocale("en-US"), SpeechLocale("he-IL")};
    for (bool farField : {false, true}) {
        run(request("he", farField));
        ASSERT_TRUE(recognizer->module);
        EXPECT_EQ(*recognizer->module,
                  (TranscriberModule{TranscriberKind::dictation, SpeechLocale("he-IL"), farField, true}));
    }
    // The far-field flag means nothing to the general transcriber.
    run(request("en", true));
    EXPECT_EQ(*recognizer->module, (TranscriberModule{TranscriberKind::general, SpeechLocale("en-US"), false, false}));
}

TEST_F(OnDeviceEngineTest, UnsupportedLanguageIsNamedInItsOwnLanguage) {
    // The name expected both as the error's detail and inside its message; "xq" shows the fallback
    // to the bare identifier.
    struct Case {
        std::optional<std::string> code;
        std::string name;
    };
    recognizer->general = {SpeechLocale("fr-FR")};
    const std::vector<Case> cases = {
        {"he", "עברית (ישראל)"}, {"en", "English (United States)"}, {"xq", "xq"},  // no name: the identifier itself
    };
    for (const auto& c : cases) {
        auto error = runExpectingTranscriptionError(request(c.code));
        EXPECT_EQ(error.kind(), TranscriptionError::Kind::unsupportedLanguage);
        EXPECT_EQ(error.detail(), c.name);
        EXPECT_EQ(std::string(error.what()),
                  "Apple on-device transcription doesn't support “" + c.name + "” on this Mac.");
    }
    // Both lists were consulted, nothing was installed or analyzed.
    auto log = recognizer->log();
    EXPECT_EQ(log.back(), "dictation locales");
    EXPECT_TRUE(texts.empty());
}

TEST_F(OnDeviceEngineTest, MissingModelIsDownloadedOnceBeforeTheAnalysis) {
    // Compared with the run on an installed model, a progress text and the download slip in
    // between the installation request and the analysis. The user is told before the download
    // starts, not after.
    recognizer->modelMissing = true;
    run(request());
    EXPECT_THAT(texts, ElementsAre("Downloading Apple speech model (one time)…", "Transcribing on this Mac…"));
    EXPECT_THAT(
        recognizer->log(),
        ElementsAre("status", "general locales", "open speech-0.m4a", "reserve en-US", "installation request en-US",
                    "progress Downloading Apple speech model (one time)…", "download",
                    "progress Transcribing on this Mac…", "analyzer", "analyze", "finalize through 12.500000"));
}

TEST_F(OnDeviceEngineTest, AFailedReservationIsIgnored) {
    // The reservation throws inside the engine, yet the result still comes through: a failed
    // reservation must not cost the transcription.
    recognizer->reserveFails = true;
    recognizer->results = {{"still here", 0, 1}};
    auto segments = run(request());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "still here");
}

TEST_F(OnDeviceEngineTest, FailuresBeforeTheAnalysisPassThrough) {
    recognizer->openFails = true;
    EXPECT_EQ(runExpectingError(request()), "The file couldn't be opened.");
    EXPECT_EQ(recognizer->log().back(), "open speech-0.m4a");

    // Replacing the fake also clears the earlier failure switch, so each part below tests one
    // failure alone.
    recognizer = std::make_shared<FakeRecognizer>();
    recognizer->installationRequestFails = true;
    EXPECT_EQ(runExpectingError(request()), "The asset catalogue is unreachable.");

    recognizer = std::make_shared<FakeRecognizer>();
    recognizer->modelMissing = true;
    recognizer->downloadFails = true;
    EXPECT_EQ(runExpectingError(request()), "The download failed.");
    // Nothing is logged after the download, which proves that no analyzer was made on a missing
    // model.
    EXPECT_EQ(recognizer->log().back(), "download");
}

TEST_F(OnDeviceEngineTest, AnalysisAndResultFailuresPassThrough) {
    recognizer->analysisFails = true;
    recognizer->results = {{"lost", 0, 1}};
    EXPECT_EQ(runExpectingError(request()), "The analysis failed.");
    EXPECT_EQ(recognizer->log().back(), "analyze");  // neither finalized nor cancelled

    recognizer = std::make_shared<FakeRecognizer>();
    // Here the analysis succeeds and the results fail. The log therefore reaches the finalize
    // step, and the error surfaces only afterwards; the result at hand is dropped with it.
    recognizer->resultsFail = true;
    recognizer->results = {{"lost", 0, 1}};
    EXPECT_EQ(runExpectingError(request()), "Results broke.");
    EXPECT_EQ(recognizer->log().back(), "finalize through 12.500000");
}

TEST_F(OnDeviceEngineTest, AFileWithoutAudioIsCancelledInsteadOfFinalized) {
    // Without a last sample there is no time to finalize through, so the analysis is ended by
    // cancelling. That counts as an empty transcript and not as an error.
    recognizer->lastSample = std::nullopt;
    auto segments = run(request());
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(recognizer->log().back(), "cancel and finish");
}

TEST_F(OnDeviceEngineTest, BlankResultsStayAsEmptySegments) {
    // The second text is a Unicode line separator and a newline, which trimming removes as well.
    // Blank results are kept with their times, so the second ends at 2 + 0.5 = 2.5.
    recognizer->results = {{"   ", 1, 0.5}, {"\u2028\n", 2, 0.5}};
    auto segments = run(request());
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "");
    EXPECT_EQ(segments[1].text, "");
    EXPECT_DOUBLE_EQ(segments[1].end, 2.5);
}

}  // namespace
}  // namespace murmelode
