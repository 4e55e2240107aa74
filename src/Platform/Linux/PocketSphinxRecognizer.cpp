/*
 * Recognises speech offline with PocketSphinx, turning a folder of installed models into locales
 * and a file's samples into timed text results. The recogniser rescans the model folder for each
 * lookup and hands the matching model to an Analyzer, which owns one decoder. The Analyzer feeds
 * audio in short blocks, closes an utterance when speech stops or runs long, and delivers its text
 * to the shared results object. analyzeSequence leaves the last utterance open, so
 * finalizeAndFinish or cancelAndFinishNow must follow to close it and finish the results.
 */
#include "Platform/Linux/PocketSphinxRecognizer.h"

#include "Platform/Linux/PocketSphinxAudioFile.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace murmelode {

namespace {

struct ConfigDeleter {
    void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderDeleter {
    void operator()(ps_decoder_t* d) const { ps_free(d); }
};

// The library logs to stderr by default; its log file is process-wide, so it is
// switched off once rather than per decoder.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Non-words are recognised by their first character, so "<sil>", "[NOISE]" and "++NOISE++" all
// count. The null test must come first, as the others read the string.
bool isFiller(const char* word) {
    return !word || word[0] == '<' || word[0] == '[' || word[0] == '+' || word[0] == '\0';
}

// The order of the candidates is the order of preference. A path that cannot be examined counts as
// absent instead of throwing.
std::optional<std::filesystem::path> firstExisting(const std::vector<std::filesystem::path>& candidates) {
    std::error_code ec;
    for (const auto& c : candidates) {
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return std::nullopt;
}

class Analyzer : public RecognizerAnalyzer {
public:
    // Loads the whole model, so an unusable one throws here, before any audio is read. Members
    // already set are released by their deleters when that happens.
    Analyzer(const PocketSphinxRecognizer::Model& model, std::shared_ptr<RecognitionResults> results)
        : results_(std::move(results)) {
        // Has to precede the calls below, which would log while they load the model.
        silenceLibraryLog();
        const auto hmm = model.acousticModel.string();
        const auto lm = model.languageModel.string();
        const auto dict = model.dictionary.string();
        config_.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                  dict.c_str(), nullptr));
        if (!config_) throw std::runtime_error("The speech model for " + model.locale.identifier() + " is unusable.");
        decoder_.reset(ps_init(config_.get()));
        if (!decoder_) throw std::runtime_error("The speech model for " + model.locale.identifier() + " is unusable.");
        // Divisor for every frame time, hence at least 1.
        frameRate_ = std::max<long>(1, cmd_ln_int32_r(config_.get(), "-frate"));
    }

    // Returns the seconds of audio read, silence included, or nothing for an empty file. A
    // cancellation thrown from the loop leaves the utterance open for cancelAndFinishNow.
    std::optional<double> analyzeSequence(RecognizerAudioFile& file, const CancellationToken& cancellation) override {
        // The interface accepts any audio file, while the block size, the utterance bound and the
        // returned duration all assume this one rate.
        if (file.sampleRate() != PocketSphinxAudioFile::rate) {
            throw std::runtime_error("The audio is not at the recogniser's sample rate.");
        }
        // A tenth of a second per step: fine enough to notice cancellation and the
        // end of speech, coarse enough to cost nothing.
        std::array<float, PocketSphinxAudioFile::rate / 10> samples{};
        std::array<std::int16_t, samples.size()> pcm{};
        std::int64_t total = 0;
        startUtterance();
        for (;;) {
            cancellation.throwIfCancelled();
            auto n = file.read(samples);
            if (n == 0) break;
            for (std::size_t i = 0; i < n; ++i) {
                // Without the clamp a sample beyond full scale would not fit 16 bits: 1.5 would
                // become 49151, but is held to 1.0 and gives 32767.
                float v = std::clamp(samples[i], -1.0f, 1.0f);
                pcm[i] = static_cast<std::int16_t>(std::lrint(v * 32767.0f));
            }
            // The two FALSE arguments ask for the search to run now and say that more audio of
            // this utterance may follow. The checks below depend on that up-to-date state.
            if (ps_process_raw(decoder_.get(), pcm.data(), n, FALSE, FALSE) < 0) {
                throw std::runtime_error("The speech decoder failed.");
            }
            total += static_cast<std::int64_t>(n);
            utteranceSamples_ += static_cast<std::int64_t>(n);
            bool speaking = ps_get_in_speech(decoder_.get()) != 0;
            if (speaking) heardSpeech_ = true;
            // Silence before the first speech does not end an utterance; once speech was heard,
            // the first block that ends in silence does.
            if (heardSpeech_ && (!speaking || utteranceIsLong())) {
                endUtterance(true);
                startUtterance();
            }
        }
        if (total == 0) return std::nullopt;
        return static_cast<double>(total) / PocketSphinxAudioFile::rate;
    }

    void finalizeAndFinish(double) override {
        // All audio has been read; only the utterance still open is left to finish.
        if (inUtterance_) endUtterance(true);
        results_->finish();
    }

    // Drops the text of the open utterance; results delivered earlier stay.
    void cancelAndFinishNow() override {
        if (inUtterance_) endUtterance(false);
        results_->finish();
    }

private:
    void startUtterance() {
        // The state below changes only after success, so a failed start leaves no utterance marked
        // open and finishing will not try to end one.
        if (ps_start_utt(decoder_.get()) < 0) throw std::runtime_error("The speech decoder failed.");
        inUtterance_ = true;
        heardSpeech_ = false;
        utteranceSamples_ = 0;
    }

    // Speech without a pause would otherwise stay one utterance: one result of
    // any length, and a search whose memory grows with it. Past two thirds of
    // the bound the utterance ends at the next gap between words the decoder
    // hears; at the bound it ends wherever it is.
    bool utteranceIsLong() {
        // With 30 seconds at 16000 samples per second the limit is 480000 samples, and gaps are
        // looked for from 320000, which is 20 seconds.
        constexpr auto limit =
            static_cast<std::int64_t>(PocketSphinxRecognizer::maxUtteranceSeconds * PocketSphinxAudioFile::rate);
        if (utteranceSamples_ >= limit) return true;
        if (utteranceSamples_ < limit * 2 / 3) return false;
        return endsInAGap();
    }

    // Whether the best path so far ends in silence or a filler after a word.
    bool endsInAGap() {
        // "<s> hello <sil>" gives true; "<s> hello" gives false because a word may still be
        // running, and "<s> <sil>" because no word was heard.
        const char* lastWord = nullptr;
        bool wordSeen = false;
        // ps_seg_next frees the iterator when it runs out. Leaving the loop early would need
        // ps_seg_free.
        for (ps_seg_t* seg = ps_seg_iter(decoder_.get()); seg; seg = ps_seg_next(seg)) {
            lastWord = ps_seg_word(seg);
            if (!isFiller(lastWord)) wordSeen = true;
        }
        return wordSeen && isFiller(lastWord);
    }

    void endUtterance(bool deliver) {
        // Cleared before the call that can fail, so a later finish does not end the same utterance
        // twice.
        inUtterance_ = false;
        if (ps_end_utt(decoder_.get()) < 0) throw std::runtime_error("The speech decoder failed.");
        if (!deliver) return;
        std::int32_t score = 0;
        // Read after ps_end_utt, which completes the search, and before the next startUtterance,
        // which discards this hypothesis.
        const char* hyp = ps_get_hyp(decoder_.get(), &score);
        if (!hyp || !*hyp) return;
        // Frame numbers count from the start of the stream, silence included.
        int first = -1, last = -1;
        for (ps_seg_t* seg = ps_seg_iter(decoder_.get()); seg; seg = ps_seg_next(seg)) {
            if (isFiller(ps_seg_word(seg))) continue;
            int sf = 0, ef = 0;
            ps_seg_frames(seg, &sf, &ef);
            if (first < 0) first = sf;
            last = ef;
        }
        // Only fillers were found, so there are no word times to report.
        if (first < 0) return;
        const double start = static_cast<double>(first) / frameRate_;
        // The last frame is inclusive, hence the added one: frames 150 to 249 at 100 per second
        // run from 1.5 to 2.5 seconds.
        const double end = static_cast<double>(last + 1) / frameRate_;
        results_->deliver({hyp, start, std::max(0.0, end - start)});
    }

    std::shared_ptr<RecognitionResults> results_;
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config_;
    // Declared after config_, so the decoder is destroyed first.
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder_;
    long frameRate_ = 100;
    bool inUtterance_ = false;
    bool heardSpeech_ = false;
    std::int64_t utteranceSamples_ = 0;
};

}  // namespace

std::filesystem::path PocketSphinxRecognizer::defaultModelRoot() { return "/usr/share/pocketsphinx/model"; }

// A root that is missing or cannot be opened gives an empty list.
std::vector<PocketSphinxRecognizer::Model> PocketSphinxRecognizer::findModels(const std::filesystem::path& root) {
    std::vector<Model> models;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        std::error_code typeError;
        if (!entry.is_directory(typeError)) continue;
        const auto folder = entry.path();
        const auto tag = folder.filename().string();
        Model model;
        // The locale gets the normalised tag, "en-US" for "en-us", while the file names below keep
        // the folder's own spelling.
        model.locale = SpeechLocale(SpeechLocale(tag).bcp47Identifier());
        if (!model.locale.languageCode()) continue;
        model.acousticModel = folder / tag;
        if (!std::filesystem::is_regular_file(model.acousticModel / "mdef", typeError)) continue;
        auto lm = firstExisting({folder / (tag + ".lm.bin"), folder / (tag + ".lm"), folder / (tag + ".lm.DMP")});
        if (!lm) continue;
        model.languageModel = *lm;
        auto dict = firstExisting({folder / ("cmudict-" + tag + ".dict"), folder / (tag + ".dict")});
        if (!dict) {
            std::vector<std::filesystem::path> dicts;
            for (const auto& f : std::filesystem::directory_iterator(folder, typeError)) {
                if (f.path().extension() == ".dict" && f.is_regular_file(typeError)) dicts.push_back(f.path());
            }
            // Several dictionaries without a known name leave no way to choose, so the folder is
            // skipped.
            if (dicts.size() == 1) dict = dicts.front();
        }
        if (!dict) continue;
        model.dictionary = *dict;
        models.push_back(std::move(model));
    }
    // Directory order is unspecified. Sorting also settles which model is found first should two
    // folders give equal locales.
    std::sort(models.begin(), models.end(),
              [](const Model& a, const Model& b) { return a.acousticModel.filename() < b.acousticModel.filename(); });
    return models;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path modelRoot) : modelRoot_(std::move(modelRoot)) {}

// Nothing here asks the user before recognising speech on the machine.
SpeechAuthorization PocketSphinxRecognizer::authorizationStatus() { return SpeechAuthorization::authorized; }
SpeechAuthorization PocketSphinxRecognizer::requestAuthorization() { return SpeechAuthorization::authorized; }

std::vector<SpeechLocale> PocketSphinxRecognizer::supportedLocales(TranscriberKind kind) {
    if (kind != TranscriberKind::general) return {};
    std::vector<SpeechLocale> locales;
    for (const auto& m : findModels(modelRoot_)) locales.push_back(m.locale);
    return locales;
}

std::unique_ptr<RecognizerAudioFile> PocketSphinxRecognizer::openAudio(const std::filesystem::path& file) {
    return std::make_unique<PocketSphinxAudioFile>(file);
}

// Models come with the system's packages: nothing to reserve or download.
void PocketSphinxRecognizer::reserve(const SpeechLocale&) {}

std::unique_ptr<AssetInstallationRequest> PocketSphinxRecognizer::assetInstallationRequest(const TranscriberModule&) {
    return nullptr;
}

// Scans the disk anew, so a model installed while the program runs is found. The match is returned
// by value because the list ends with this call.
std::optional<PocketSphinxRecognizer::Model> PocketSphinxRecognizer::model(const SpeechLocale& locale) const {
    for (auto& m : findModels(modelRoot_)) {
        if (m.locale == locale) return m;
    }
    return std::nullopt;
}

// Only the module's locale is used here. A missing model and one that fails to load both surface
// as exceptions from this call.
std::unique_ptr<RecognizerAnalyzer> PocketSphinxRecognizer::makeAnalyzer(const TranscriberModule& module,
                                                                         std::shared_ptr<RecognitionResults> results) {
    auto m = model(module.locale);
    if (!m) throw std::runtime_error("No speech model is installed for " + module.locale.identifier() + ".");
    return std::make_unique<Analyzer>(*m, std::move(results));
}

}  // namespace murmelode
