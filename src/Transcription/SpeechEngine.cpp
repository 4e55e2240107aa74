/*
 * Bridges the blocking engine call into a coroutine: the engine runs through offMain, while its
 * progress texts travel back by way of an EngineProgress bound to the same executor.
 */
#include "Transcription/SpeechEngine.h"

#include "Async/OffMain.h"

namespace murmelode {

Task<std::vector<TranscriptSegment>> transcribeOffMain(std::shared_ptr<Executor> executor,
                                                       std::shared_ptr<const SpeechEngine> engine,
                                                       EngineRequest request,
                                                       std::function<void(const std::string&)> onProgress,
                                                       CancellationToken cancellation) {
    // No engine starts once cancelled (the speech audio may have been made meanwhile).
    cancellation.throwIfCancelled();
    EngineProgress progress(executor, std::move(onProgress), cancellation);
    // The lambda owns copies of the request, progress and token and shares the engine, so the
    // worker's call refers to nothing in this frame.
    auto segments = co_await offMain(executor, [engine, request, progress, cancellation] {
        return engine->transcribe(request, progress, cancellation);
    });
    co_return segments;
}

}  // namespace murmelode
