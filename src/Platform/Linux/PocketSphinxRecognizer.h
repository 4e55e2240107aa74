#pragma once

#include "Transcription/OnDeviceRecognizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmelode {

// The on-device recogniser on PocketSphinx: one general transcriber per installed
// model ("en-us" gives "en-US"), no dictation transcriber, nothing to download or
// ask permission for. The audio is decoded to 16 kHz mono; each utterance the
// decoder's voice detection finds becomes one result with the times of its words.
// Speech without pauses is split into utterances of at most maxUtteranceSeconds,
// preferably at a gap between words, so results stay readable and the decoder's
// memory stays bounded whatever the length.
class PocketSphinxRecognizer : public OnDeviceRecognizer {
public:
    static constexpr double maxUtteranceSeconds = 30;

    static std::filesystem::path defaultModelRoot();  // /usr/share/pocketsphinx/model

    // One language's model files.
    struct Model {
        SpeechLocale locale;
        std::filesystem::path acousticModel;  // folder holding "mdef"
        std::filesystem::path languageModel;
        std::filesystem::path dictionary;
    };

    // Every model under `root`: a folder per language tag holding a folder of that
    // name (the acoustic model), "<tag>.lm.bin" (or ".lm", ".lm.DMP") and a
    // dictionary ("cmudict-<tag>.dict", "<tag>.dict" or the only ".dict"). Sorted
    // by tag; folders missing a piece are left out.
    static std::vector<Model> findModels(const std::filesystem::path& root);

    explicit PocketSphinxRecognizer(std::filesystem::path modelRoot = defaultModelRoot());

    SpeechAuthorization authorizationStatus() override;
    SpeechAuthorization requestAuthorization() override;
    std::vector<SpeechLocale> supportedLocales(TranscriberKind kind) override;
    std::unique_ptr<RecognizerAudioFile> openAudio(const std::filesystem::path& file) override;
    void reserve(const SpeechLocale& locale) override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModule& module) override;
    std::unique_ptr<RecognizerAnalyzer> makeAnalyzer(const TranscriberModule& module,
                                                     std::shared_ptr<RecognitionResults> results) override;

private:
    std::optional<Model> model(const SpeechLocale& locale) const;

    std::filesystem::path modelRoot_;
};

}  // namespace murmelode
