/*
 * Checks the PocketSphinx recogniser's model search, audio decoding, segment times and errors,
 * using real read speech, a tone and silence. Audio goes from a file in the fixture's folder
 * through transcribe(), which runs OnDeviceEngine on the fixture's recogniser and gathers the
 * progress messages in texts. Recognition is not exact, so speech is judged by the share of
 * transcript words heard, with 0.6 as the pass mark, and times are held to small tolerances. If
 * either of the two main clips is absent, the fixture skips the test.
 */
#include "Platform/Linux/PocketSphinxAudioFile.h"
#include "Platform/Linux/PocketSphinxRecognizer.h"

#include "Async/ManualExecutor.h"
#include "OnDevice/WavFile.h"
#include "Transcription/OnDeviceEngine.h"
#include "Transcription/TranscriptionError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace murmelode {
namespace {

using test::WavFile;

const std::filesystem::path librivox = "/usr/share/pocketsphinx/test/data/librivox";
// The file's stem is also the key by which transcriptOf() finds its line, so a clip must keep the
// name it has in the transcription file.
const std::filesystem::path firstClip = librivox / "sense_and_sensibility_01_austen_64kb-0880.wav";
const std::filesystem::path secondClip = librivox / "sense_and_sensibility_01_austen_64kb-0930.wav";

// The clip's words as its transcription file gives them.
std::vector<std::string> transcriptOf(const std::filesystem::path& clip) {
    // If the file can't be opened, the loop ends at once and the result is empty. wordsFound()
    // scores that as 0, so the caller's check fails rather than passing with nothing compared.
    std::ifstream in(librivox / "transcription");
    const auto id = clip.stem().string();
    for (std::string line; std::getline(in, line);) {
        // The brackets are part of the search, so an id can't match as the start of a longer one.
        if (line.find("(" + id + ")") == std::string::npos) continue;
        std::istringstream words(line);
        std::vector<std::string> out;
        for (std::string w; words >> w;) {
            // Drops the sentence marks and the bracketed id, which are not spoken. Reading with >>
            // yields no empty word, so front() has a character to look at.
            if (w == "<s>" || w == "</s>" || w.front() == '(') continue;
            out.push_back(w);
        }
        return out;
    }
    return {};
}

// The share of the transcript's words that the recognised text holds.
double wordsFound(const std::vector<std::string>& reference, const std::string& text) {
    std::istringstream in(text);
    // A multiset, so that a repeated word has to be heard as often as it was said: for the
    // reference "the cat the" and the text "the dog", one of three words is found.
    std::multiset<std::string> heard;
    for (std::string w; in >> w;) heard.insert(w);
    std::size_t found = 0;
    for (const auto& w : reference) {
        auto it = heard.find(w);
        if (it == heard.end()) continue;
        // Erasing by iterator removes one copy. Erasing by value would remove all copies, and the
        // next "the" in the reference would count as missed.
        heard.erase(it);
        ++found;
    }
    return reference.empty() ? 0 : static_cast<double>(found) / reference.size();
}

// Joins the half-open range from..to and stops at the end of the list if to lies beyond it. The
// space after each text keeps neighbouring words apart for wordsFound().
std::string joined(const std::vector<TranscriptSegment>& segments, std::size_t from, std::size_t to) {
    std::string text;
    for (auto i = from; i < to && i < segments.size(); ++i) text += segments[i].text + " ";
    return text;
}

// Gives each test its own folder, a fresh recogniser and an empty message list. TearDown() runs
// even after a skip in SetUp(), when folder is still empty, hence its check before removing.
class PocketSphinxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(firstClip) || !std::filesystem::exists(secondClip)) {
            GTEST_SKIP() << "pocketsphinx-testdata is not installed";
        }
        // The process id and the test's name keep test processes running side by side out of each
        // other's folders.
        folder =
            std::filesystem::temp_directory_path() / ("murmelode-sphinx-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // With an error code, a failed removal doesn't throw out of the teardown.
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }

    // The same token goes to the progress object and to the engine. Exceptions pass through to the
    // caller, which the tests for missing files and unsupported languages rely on.
    std::vector<TranscriptSegment> transcribe(const std::filesystem::path& audio,
                                              std::optional<std::string> language = "en",
                                              CancellationToken cancellation = CancellationToken()) {
        OnDeviceEngine engine(recognizer);
        EngineRequest request;
        request.audio = audio;
        request.language = std::move(language);
        EngineProgress progress(
            executor, [this](const std::string& text) { texts.push_back(text); }, cancellation);
        return engine.transcribe(request, progress, cancellation);
    }

    std::filesystem::path folder;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<PocketSphinxRecognizer> recognizer = std::make_shared<PocketSphinxRecognizer>();
    std::vector<std::string> texts;
};

TEST_F(PocketSphinxTest, InstalledEnglishModelIsTheOnlyKindOfTranscriber) {
    auto general = recognizer->supportedLocales(TranscriberKind::general);
    EXPECT_THAT(general, ::testing::Contains(SpeechLocale("en-US")));
    EXPECT_TRUE(recognizer->supportedLocales(TranscriberKind::dictation).empty());
    EXPECT_EQ(recognizer->authorizationStatus(), SpeechAuthorization::authorized);
    // A null request means there is nothing to install for a locale whose model is already there.
    EXPECT_EQ(recognizer->assetInstallationRequest({TranscriberKind::general, SpeechLocale("en-US")}), nullptr);
}

TEST_F(PocketSphinxTest, ModelsAreFoundOnlyWhenComplete) {
    auto make = [&](const std::string& tag, std::vector<std::string> files) {
        for (const auto& f : files) {
            auto path = folder / tag / f;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "x";
        }
    };
    // The first three folders are complete in different ways: a dictionary named after the locale,
    // one of two dictionaries carrying the locale in its name, and a single dictionary with an
    // unrelated name. They also cover the three language model endings .lm.bin, .lm and .lm.DMP.
    make("fr-fr", {"fr-fr/mdef", "fr-fr.lm.bin", "fr-fr.dict"});
    make("de-de", {"de-de/mdef", "de-de.lm", "cmudict-de-de.dict", "other.dict"});
    make("it-it", {"it-it/mdef", "it-it.lm.DMP", "lexicon.dict"});
    make("es-es", {"es-es/mdef", "es-es.lm.bin"});                       // no dictionary
    make("pt-br", {"pt-br/mdef", "a.dict", "b.dict", "pt-br.lm.bin"});   // which dictionary?
    make("nl-nl", {"nl-nl/feat.params", "nl-nl.lm.bin", "nl-nl.dict"});  // no acoustic model
    make("sv-se", {"sv-se/mdef", "sv-se.dict"});                         // no language model
    std::ofstream(folder / "README") << "not a model";

    auto models = PocketSphinxRecognizer::findModels(folder);
    std::vector<std::string> locales;
    for (const auto& m : models) locales.push_back(m.locale.identifier());
    // ElementsAre checks the order too: sorted by locale, although fr-fr was made first. The
    // indices below depend on it, with 0 for de-DE and 2 for it-IT.
    EXPECT_THAT(locales, ::testing::ElementsAre("de-DE", "fr-FR", "it-IT"));
    EXPECT_EQ(models[0].dictionary.filename(), "cmudict-de-de.dict");
    EXPECT_EQ(models[0].languageModel.filename(), "de-de.lm");
    EXPECT_EQ(models[2].dictionary.filename(), "lexicon.dict");
    EXPECT_TRUE(PocketSphinxRecognizer::findModels(folder / "missing").empty());
}

TEST_F(PocketSphinxTest, AudioIsDecodedToSixteenKilohertzMono) {
    // A stereo 44.1 kHz tone: left and right in opposite phase would cancel, so
    // only the left carries it.
    WavFile wav;
    wav.sampleRate = 44100;
    wav.channels = 2;
    for (int i = 0; i < 44100; ++i) {
        auto v = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        wav.samples.push_back(v);
        wav.samples.push_back(0);
    }
    wav.write(folder / "tone.wav");

    PocketSphinxAudioFile file(folder / "tone.wav");
    EXPECT_EQ(file.sampleRate(), 16000);
    std::vector<float> all;
    // read() returns how many samples it put into the chunk, and 0 ends the loop. Only those are
    // copied, so a short last chunk adds no leftovers from the one before.
    std::vector<float> chunk(1000);
    while (auto n = file.read(chunk)) all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    // One second of sound should give 16000 samples at the new rate. The tolerance of 16 samples
    // is one millisecond, for the edges of the resampling.
    EXPECT_NEAR(static_cast<double>(all.size()), 16000, 16);
    float peak = 0;
    for (auto s : all) peak = std::max(peak, std::abs(s));
    // The tone's peak is 16000 / 32768, about 0.49. Averaged with the silent right channel it is
    // about 0.24, and both values lie within the bounds, while a lost left channel would fall
    // below 0.1.
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 0.6f);
}

TEST_F(PocketSphinxTest, UnreadableFilesFailToOpen) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is opened.
    std::ofstream(folder / "noise.m4a") << "not audio at all";
    EXPECT_THROW(PocketSphinxAudioFile(folder / "noise.m4a"), std::runtime_error);
    EXPECT_THROW(PocketSphinxAudioFile(folder / "missing.m4a"), std::runtime_error);
    // Handlers are tried in order, so the one for TranscriptionError comes first to tell it from a
    // plain runtime_error.
    try {
        transcribe(folder / "missing.m4a");
        FAIL() << "no error";
    } catch (const TranscriptionError&) {
        FAIL() << "a file error became a transcription error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("missing.m4a"));
    }
}

TEST_F(PocketSphinxTest, TwoClipsWithSilenceBetweenGiveTimedSegmentsOfTheirWords) {
    auto first = WavFile::read(firstClip);
    auto second = WavFile::read(secondClip);
    // The silence and the second clip are added to a copy of the first, so its rate sets the time
    // scale of the whole file.
    ASSERT_EQ(first.sampleRate, 16000);
    WavFile both = first;
    both.appendSilence(3.0);
    both.append(second);
    both.write(folder / "speech-0.wav");
    const double silenceStart = first.duration();
    const double silenceEnd = silenceStart + 3.0;

    auto segments = transcribe(folder / "speech-0.wav");
    EXPECT_EQ(texts, std::vector<std::string>{"Transcribing on this Mac…"});
    ASSERT_GE(segments.size(), 2u);

    // Segments before the silence hold the first clip, those after it the second.
    std::size_t split = 0;
    while (split < segments.size() && segments[split].start < silenceStart) ++split;
    // Both parts must hold a segment. The second check also makes segments[split] valid for the
    // lines below.
    ASSERT_GE(split, 1u);
    ASSERT_LT(split, segments.size());
    // If the first clip lasted 4 s, the silence would run from 4 to 7 s, and the next segment
    // would have to start at 6.9 s or later. A start at 5 s would mean that silence was counted as
    // speech.
    EXPECT_GE(segments[split].start, silenceEnd - 0.1);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        EXPECT_FALSE(s.text.empty());
        EXPECT_EQ(s.speaker, std::nullopt);
        EXPECT_LT(s.start, s.end);
        EXPECT_GE(s.start, 0);
        EXPECT_LE(s.end, both.duration() + 0.05);
        if (i > 0) EXPECT_GE(s.start, segments[i - 1].end - 0.05);
        if (i < split) EXPECT_LE(s.end, silenceStart + 0.3);
    }
    EXPECT_GE(wordsFound(transcriptOf(firstClip), joined(segments, 0, split)), 0.6) << joined(segments, 0, split);
    EXPECT_GE(wordsFound(transcriptOf(secondClip), joined(segments, split, segments.size())), 0.6)
        << joined(segments, split, segments.size());
}

// Read speech looped without its pauses: no silence for the voice detection to
// end an utterance at. The decoder still ends one within the bound, and the
// pieces follow each other without gaps or overlaps.
TEST_F(PocketSphinxTest, SpeechWithoutPausesIsSplitIntoBoundedSegments) {
    struct Clip {
        std::vector<std::int16_t> samples;
        std::vector<std::string> words;
    };
    std::vector<Clip> clips;
    for (const char* id : {"0870", "0890", "0920"}) {
        const auto path = librivox / ("sense_and_sensibility_01_austen_64kb-" + std::string(id) + ".wav");
        auto clip = WavFile::read(path);
        // Widened to int first, since the magnitude of -32768 doesn't fit in 16 bits.
        auto loud = [](std::int16_t v) { return std::abs(static_cast<int>(v)) > 800; };
        auto first = std::find_if(clip.samples.begin(), clip.samples.end(), loud);
        // Searching backwards and taking base() gives the position just after the last loud
        // sample, so the range includes that sample. With no loud sample, first is the end and
        // last the beginning, and the assertion below fails.
        auto last = std::find_if(clip.samples.rbegin(), clip.samples.rend(), loud).base();
        ASSERT_LT(first, last);
        clips.push_back({{first, last}, transcriptOf(path)});
    }
    WavFile speech;
    std::vector<std::string> reference;
    const double bound = PocketSphinxRecognizer::maxUtteranceSeconds;
    // Goes round the clips until the speech is at least one and a half times the bound: for a
    // bound of 20 s, at least 30 s. One segment can't cover that, so a cut has to happen. The
    // words are added on each round to keep the reference in step with the sound.
    for (std::size_t i = 0; speech.duration() < 1.5 * bound; ++i) {
        const auto& clip = clips[i % clips.size()];
        speech.samples.insert(speech.samples.end(), clip.samples.begin(), clip.samples.end());
        reference.insert(reference.end(), clip.words.begin(), clip.words.end());
    }
    speech.write(folder / "speech.wav");

    auto segments = transcribe(folder / "speech.wav");
    ASSERT_GE(segments.size(), 2u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(segments[i].end - segments[i].start, bound + 0.1);
        EXPECT_FALSE(segments[i].text.empty());
        if (i > 0) {
            EXPECT_GE(segments[i].start, segments[i - 1].end - 0.1);
            EXPECT_LE(segments[i].start, segments[i - 1].end + 1.0);
        }
    }
    // The checks between neighbours say nothing about the two ends, so these make sure that
    // neither the opening nor the tail of the speech is lost.
    EXPECT_LT(segments.front().start, 1.0);
    EXPECT_GT(segments.back().end, speech.duration() - 3.0);
    // A cut costs a word at most, not a stretch of speech.
    const auto text = joined(segments, 0, segments.size());
    EXPECT_GE(wordsFound(reference, text), 0.6) << text;
}

TEST_F(PocketSphinxTest, SilenceGivesNoSegments) {
    WavFile silent;
    silent.appendSilence(2.0);
    silent.write(folder / "silent.wav");
    EXPECT_TRUE(transcribe(folder / "silent.wav").empty());

    // A file without a single sample ends the analysis at once.
    WavFile empty;
    empty.write(folder / "empty.wav");
    EXPECT_TRUE(transcribe(folder / "empty.wav").empty());
}

TEST_F(PocketSphinxTest, HebrewIsNotSupported) {
    WavFile silent;
    // The file is present and readable, so it is the language that gets refused. No progress
    // message may have been sent by then.
    silent.appendSilence(0.5);
    silent.write(folder / "speech.wav");
    try {
        transcribe(folder / "speech.wav", "he");
        FAIL() << "no error";
    } catch (const TranscriptionError& e) {
        EXPECT_EQ(e.kind(), TranscriptionError::Kind::unsupportedLanguage);
        EXPECT_STREQ(e.what(), "Apple on-device transcription doesn't support “עברית (ישראל)” on this Mac.");
    }
    EXPECT_TRUE(texts.empty());
}

TEST_F(PocketSphinxTest, CancellationStopsTheAnalysis) {
    WavFile speech = WavFile::read(firstClip);
    speech.write(folder / "speech.wav");
    CancellationToken cancellation;
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer->makeAnalyzer({TranscriberKind::general, SpeechLocale("en-US")}, results);
    auto file = recognizer->openAudio(folder / "speech.wav");
    // Cancelled before the analysis starts, so the outcome doesn't depend on timing. The analyzer
    // is called directly, without the engine, to show that it checks the token itself.
    cancellation.cancel();
    EXPECT_THROW(analyzer->analyzeSequence(*file, cancellation), CancelledError);
}

}  // namespace
}  // namespace murmelode
