#pragma once

#include "Transcription/OnDeviceRecognizer.h"
#include "Transcription/SpeechEngine.h"
#include "Transcription/SpeechLocale.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode {

// The engine of the on-device provider: recognises the request's audio on this
// machine through an OnDeviceRecognizer, without network, key or speaker
// separation. Of the request it reads audio, language and farField.
class OnDeviceEngine : public SpeechEngine {
public:
    static constexpr std::string_view downloadingText = "Downloading Apple speech model (one time)…";
    static constexpr std::string_view transcribingText = "Transcribing on this Mac…";

    // Without a recogniser (a build without any on-device backend) every call
    // throws requiresNewerMacOS. `currentLocale` gives the system's locale.
    explicit OnDeviceEngine(std::shared_ptr<OnDeviceRecognizer> recognizer = installedRecognizer(),
                            std::function<SpeechLocale()> currentLocale = SpeechLocale::current);

    std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                              const CancellationToken& cancellation) const override;

    // The locale asked for: "he" -> "he-IL", "en" -> "en-US", another code as it
    // is; without a code "he-IL" when the system's language is Hebrew, else the
    // system locale's own identifier. Codes compare case-sensitively.
    static SpeechLocale resolvedLocale(const std::optional<std::string>& code);
    static SpeechLocale resolvedLocale(const std::optional<std::string>& code, const SpeechLocale& current);

    // The first supported locale with the same BCP 47 identifier, else the first
    // with the same language code (two absent codes are the same).
    static std::optional<SpeechLocale> match(const std::vector<SpeechLocale>& supported, const SpeechLocale& wanted);

    // The process's recogniser, installed once at start-up by the application.
    static void installRecognizer(std::shared_ptr<OnDeviceRecognizer> recognizer);
    static std::shared_ptr<OnDeviceRecognizer> installedRecognizer();

private:
    std::vector<TranscriptSegment> run(const EngineRequest& request, const EngineProgress& progress,
                                       const CancellationToken& cancellation) const;
    void installAssets(const TranscriberModule& module, const EngineProgress& progress) const;

    std::shared_ptr<OnDeviceRecognizer> recognizer_;
    std::function<SpeechLocale()> currentLocale_;
};

}  // namespace murmelode
