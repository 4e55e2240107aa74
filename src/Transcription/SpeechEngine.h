#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"
#include "Async/Task.h"
#include "Core/Transcript.h"
#include "Transcription/EngineProgress.h"
#include "Transcription/EngineRequest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmelode {

// One speech-to-text engine. Engines hold only their configuration, so one
// instance may serve any number of calls, also at once.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Transcribes `request.audio`, blocking the calling worker thread. Progress texts
    // go through `progress` at the points each engine names; each call returns once
    // the text is delivered. Segments come in the provider's order with its raw
    // speaker labels; an empty list is a valid result. Protocol problems throw
    // TranscriptionError; file, network and cancellation errors pass through
    // unchanged (CancelledError once `cancellation` fires).
    virtual std::vector<TranscriptSegment> transcribe(const EngineRequest& request, const EngineProgress& progress,
                                                      const CancellationToken& cancellation) const = 0;
};

// Runs `engine` on the worker pool and resumes on `executor`; `onProgress` runs on
// `executor`, never after the task has finished. Once `cancellation` has fired it
// throws CancelledError without starting the engine.
Task<std::vector<TranscriptSegment>> transcribeOffMain(std::shared_ptr<Executor> executor,
                                                       std::shared_ptr<const SpeechEngine> engine,
                                                       EngineRequest request,
                                                       std::function<void(const std::string&)> onProgress,
                                                       CancellationToken cancellation);

}  // namespace murmelode
