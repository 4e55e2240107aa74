#pragma once

// The four cloud speech engines.
#include "Transcription/AssemblyAIEngine.h"
#include "Transcription/DeepgramEngine.h"
#include "Transcription/ElevenLabsEngine.h"
#include "Transcription/OpenAIEngine.h"
