/*
 * Turns one audio file into timed segments through a recogniser that is either handed in or taken
 * from a process-wide slot. A run settles the locale, opens the audio, picks a transcriber that
 * supports the locale, installs its model if needed, and then lets an analyzer fill a shared
 * result list. That list is read only after the analyzer has been told to finish or cancel.
 */
#include "Transcription/OnDeviceEngine.h"

#include "Core/Text.h"
#include "Transcription/TranscriptionError.h"

#include <mutex>

namespace murmelode {

namespace {

// Guards the slot below, since engines may be built on one thread while another installs a
// recogniser.
std::mutex installedMutex;
std::shared_ptr<OnDeviceRecognizer> installed;

// Converts start plus duration into start and end: 2.5 with a duration of 1.5 ends at 4.0.
TranscriptSegment segmentOf(const RecognizedResult& result) {
    TranscriptSegment segment;
    segment.start = result.start;
    segment.end = result.start + result.duration;
    segment.text = Text::trimWhitespaceAndNewlines(result.text);
    return segment;
}

}  // namespace

OnDeviceEngine::OnDeviceEngine(std::shared_ptr<OnDeviceRecognizer> recognizer,
                               std::function<SpeechLocale()> currentLocale)
    : recognizer_(std::move(recognizer)), currentLocale_(std::move(currentLocale)) {
    // An empty std::function would throw when run calls it, so the system locale stands in.
    if (!currentLocale_) currentLocale_ = SpeechLocale::current;
}

void OnDeviceEngine::installRecognizer(std::shared_ptr<OnDeviceRecognizer> recognizer) {
    std::lock_guard lock(installedMutex);
    installed = std::move(recognizer);
}

std::shared_ptr<OnDeviceRecognizer> OnDeviceEngine::installedRecognizer() {
    std::lock_guard lock(installedMutex);
    // The copy is made under the lock and shares ownership, so an engine keeps its recogniser even
    // if another is installed later.
    return installed;
}

SpeechLocale OnDeviceEngine::resolvedLocale(const std::optional<std::string>& code) {
    return resolvedLocale(code, SpeechLocale::current());
}

SpeechLocale OnDeviceEngine::resolvedLocale(const std::optional<std::string>& code, const SpeechLocale& current) {
    if (code) {
        if (*code == "he") return SpeechLocale("he-IL");
        if (*code == "en") return SpeechLocale("en-US");
        return SpeechLocale(*code);
    }
    // A Hebrew system locale of any region becomes he-IL; other locales keep their region.
    if (current.languageCode() == "he") return SpeechLocale("he-IL");
    return current;
}

std::optional<SpeechLocale> OnDeviceEngine::match(const std::vector<SpeechLocale>& supported,
                                                  const SpeechLocale& wanted) {
    // Two passes, so an exact match late in the list beats an earlier one that shares only the
    // language. With en-US and en-GB supported, en-GB finds itself, while en-AU falls through to
    // en-US.
    const auto tag = wanted.bcp47Identifier();
    for (const auto& locale : supported) {
        if (locale.bcp47Identifier() == tag) return locale;
    }
    const auto language = wanted.languageCode();
    for (const auto& locale : supported) {
        if (locale.languageCode() == language) return locale;
    }
    return std::nullopt;
}

std::vector<TranscriptSegment> OnDeviceEngine::transcribe(const EngineRequest& request, const EngineProgress& progress,
                                                          const CancellationToken& cancellation) const {
    if (!recognizer_) throw TranscriptionError::requiresNewerMacOS();
    return run(request, progress, cancellation);
}

std::vector<TranscriptSegment> OnDeviceEngine::run(const EngineRequest& request, const EngineProgress& progress,
                                                   const CancellationToken& cancellation) const {
    auto& recognizer = *recognizer_;

    // The answer is not examined: without permission the recogniser decides.
    if (recognizer.authorizationStatus() == SpeechAuthorization::notDetermined) recognizer.requestAuthorization();

    // With a requested code the current locale plays no part, so an empty one is passed and
    // currentLocale_ is not called.
    const auto locale = request.language ? resolvedLocale(request.language, SpeechLocale())
                                         : resolvedLocale(std::nullopt, currentLocale_());
    const auto generalLocales = recognizer.supportedLocales(TranscriberKind::general);
    // Opened before any model is installed, so a file that cannot be opened fails without a
    // download.
    auto audio = recognizer.openAudio(request.audio);

    TranscriberModule module;
    if (auto general = match(generalLocales, locale)) {
        module.kind = TranscriberKind::general;
        module.locale = *general;
    } else if (auto dictation = match(recognizer.supportedLocales(TranscriberKind::dictation), locale)) {
        module.kind = TranscriberKind::dictation;
        module.locale = *dictation;
        module.farField = request.farField;
        module.punctuation = true;
    } else {
        throw TranscriptionError::unsupportedLanguage(locale.displayNameInOwnLanguage().value_or(locale.identifier()));
    }

    installAssets(module, progress);
    progress.report(std::string(transcribingText));

    // Shared with the analyzer, which delivers into it while this method keeps its own reference
    // for reading afterwards.
    auto results = std::make_shared<RecognitionResults>();
    auto analyzer = recognizer.makeAnalyzer(module, results);
    if (auto lastSample = analyzer->analyzeSequence(*audio, cancellation)) {
        analyzer->finalizeAndFinish(*lastSample);
    } else {
        // No last sample means there was no audio to finalize, but the result sequence still has
        // to be ended.
        analyzer->cancelAndFinishNow();
    }

    std::vector<TranscriptSegment> segments;
    // collected() rethrows a failure the analyzer recorded, so a failed run gives an error, not
    // partial segments.
    for (const auto& result : results->collected()) segments.push_back(segmentOf(result));
    return segments;
}

void OnDeviceEngine::installAssets(const TranscriberModule& module, const EngineProgress& progress) const {
    try {
        recognizer_->reserve(module.locale);
    } catch (...) {
        // A failed reservation changes nothing for this call.
    }
    auto installation = recognizer_->assetInstallationRequest(module);
    // Null means the model is already present, so the download text is reported only when a
    // download follows.
    if (!installation) return;
    progress.report(std::string(downloadingText));
    installation->downloadAndInstall();
}

}  // namespace murmelode
