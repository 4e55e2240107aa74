#pragma once

#include "Async/Cancellation.h"
#include "Transcription/SpeechLocale.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmelode {

// The two kinds of transcriber an on-device recogniser may offer: a general
// speech transcriber, and a dictation transcriber tried when the general one
// lacks the language.
enum class TranscriberKind { general, dictation };

// One transcriber for one locale. Both kinds report only final results, each
// with its audio time range.
struct TranscriberModule {
    TranscriberKind kind = TranscriberKind::general;
    // One of the recogniser's supported locales.
    SpeechLocale locale;
    // Dictation only: the audio comes from a room microphone (content hint).
    bool farField = false;
    // Dictation only: add punctuation (transcription option).
    bool punctuation = false;

    bool operator==(const TranscriberModule&) const = default;
};

// One final result: the text and where it lies in the file, in seconds.
struct RecognizedResult {
    std::string text;
    double start = 0;
    double duration = 0;
};

// Receives a module's results in order. Thread-safe: an analyzer may deliver from
// any thread. After finish() or fail() nothing more is taken.
class RecognitionResults {
public:
    void deliver(RecognizedResult result);
    // The sequence ended normally.
    void finish();
    // The sequence ended with an error (kept for whoever reads the results).
    void fail(std::exception_ptr error);

    // Everything delivered so far; rethrows the failure when there was one.
    std::vector<RecognizedResult> collected() const;
    bool isFinished() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecognizedResult> results_;
    std::exception_ptr error_;
    bool finished_ = false;
};

// An audio file opened for recognition: mono samples in the recogniser's own rate.
class RecognizerAudioFile {
public:
    virtual ~RecognizerAudioFile() = default;
    virtual int sampleRate() const = 0;
    // Fills up to `out.size()` samples; 0 at the end. Throws when decoding fails.
    virtual std::size_t read(std::span<float> out) = 0;
};

// Runs one module over one file, delivering results to the RecognitionResults
// it was made with.
class RecognizerAnalyzer {
public:
    virtual ~RecognizerAnalyzer() = default;
    // Reads the whole file into the analysis. Returns the time of the last sample
    // in seconds, none when the file held no audio. Throws when analysis fails, or
    // CancelledError once `cancellation` fires.
    virtual std::optional<double> analyzeSequence(RecognizerAudioFile& file, const CancellationToken& cancellation) = 0;
    // Finalizes results up to `through` seconds and ends the result sequence.
    virtual void finalizeAndFinish(double through) = 0;
    // Ends the result sequence at once, finalizing nothing.
    virtual void cancelAndFinishNow() = 0;
};

// A pending download of a module's speech model.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    // Blocks until the model is installed. Throws on failure.
    virtual void downloadAndInstall() = 0;
};

enum class SpeechAuthorization { notDetermined, denied, restricted, authorized };

// The on-device speech recogniser the on-device engine stands on. Every call
// blocks and may come from any worker thread; calls of one transcription come
// one after another, several transcriptions may overlap.
class OnDeviceRecognizer {
public:
    virtual ~OnDeviceRecognizer() = default;

    virtual SpeechAuthorization authorizationStatus() = 0;
    // Asks the user and blocks until the answer.
    virtual SpeechAuthorization requestAuthorization() = 0;

    // The locales a kind of transcriber can transcribe, in the recogniser's order.
    virtual std::vector<SpeechLocale> supportedLocales(TranscriberKind kind) = 0;

    // Throws when the file cannot be opened as audio.
    virtual std::unique_ptr<RecognizerAudioFile> openAudio(const std::filesystem::path& file) = 0;

    // Reserves the locale's model for this application. May throw.
    virtual void reserve(const SpeechLocale& locale) = 0;
    // A request when the module's model must be installed first; null when it is
    // present. May throw.
    virtual std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModule& module) = 0;

    virtual std::unique_ptr<RecognizerAnalyzer> makeAnalyzer(const TranscriberModule& module,
                                                             std::shared_ptr<RecognitionResults> results) = 0;
};

}  // namespace murmelode
