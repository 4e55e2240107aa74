#pragma once

#include "Async/Cancellation.h"
#include "Async/Executor.h"

#include <functional>
#include <memory>
#include <string>

namespace murmelode {

// Hands an engine's status texts from its worker thread to the main executor.
// report() blocks until the text has been delivered there, so no text can reach
// the callback after the engine call has returned. Copies share one callback.
class EngineProgress {
public:
    // Drops every text (tests, callers without a progress display).
    EngineProgress() = default;
    EngineProgress(std::shared_ptr<Executor> executor, std::function<void(const std::string&)> callback,
                   CancellationToken cancellation);

    // Delivers `text` on the executor and waits for it. Called on the executor's own
    // thread it delivers at once. Throws CancelledError when cancelled before the
    // text was delivered; the text is then never delivered.
    void report(const std::string& text) const;
    void operator()(const std::string& text) const { report(text); }

private:
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<std::function<void(const std::string&)>> callback_;
    CancellationToken cancellation_;
};

}  // namespace murmelode
