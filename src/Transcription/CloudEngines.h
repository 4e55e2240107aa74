#pragma once

// The four cloud speech engines.
#include "Transcription/AssemblyAIEngine.h"
#include "Transcription/DeepgramEngine.h"
#include "Transcription/ElevenLabsEngine.h"
#include "Transcription/OpenAIEngine.h"

#include "Core/SettingsEnums.h"
#include "Transcription/Endpoints.h"
#include "Transcription/SpeechAudioExporter.h"

#include <memory>

namespace murmelode {

// The part length the service gives the OpenAI engine: 20 minutes.
inline constexpr double openAIChunkSeconds = 1200;

// The cloud engine of `provider`, reaching it at `endpoints`' address; null for
// the on-device provider. `exporter` serves the OpenAI engine's splitting.
std::shared_ptr<SpeechEngine> makeCloudEngine(TranscriptionProvider provider, const Endpoints& endpoints,
                                              std::shared_ptr<SpeechAudioExporter> exporter);

}  // namespace murmelode
