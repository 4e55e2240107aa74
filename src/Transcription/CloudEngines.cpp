/*
 * Picks and builds the engine for a provider. Each address is looked up once, at creation, so a
 * later change of the override reaches only engines made afterwards.
 */
#include "Transcription/CloudEngines.h"

namespace murmelode {

std::shared_ptr<SpeechEngine> makeCloudEngine(TranscriptionProvider provider, const Endpoints& endpoints,
                                              std::shared_ptr<SpeechAudioExporter> exporter) {
    switch (provider) {
        case TranscriptionProvider::elevenLabs: return std::make_shared<ElevenLabsEngine>(endpoints.address(provider));
        case TranscriptionProvider::assemblyAI:
            // AssemblyAI takes a versioned base, so baseFor() turns the plain address into one;
            // the other engines get the address as it is.
            return std::make_shared<AssemblyAIEngine>(AssemblyAIEngine::baseFor(endpoints.address(provider)));
        case TranscriptionProvider::openAI:
            return std::make_shared<OpenAIEngine>(openAIChunkSeconds, std::move(exporter), endpoints.address(provider));
        case TranscriptionProvider::deepgram: return std::make_shared<DeepgramEngine>(endpoints.address(provider));
        case TranscriptionProvider::apple: return nullptr;
    }
    return nullptr;
}

}  // namespace murmelode
