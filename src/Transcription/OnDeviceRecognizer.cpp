/*
 * Collects results under one mutex until the first finish or failure closes the list; later
 * deliveries are dropped.
 */
#include "Transcription/OnDeviceRecognizer.h"

namespace murmelode {

void RecognitionResults::deliver(RecognizedResult result) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    results_.push_back(std::move(result));
}

void RecognitionResults::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

void RecognitionResults::fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    // The first ending wins: a failure after finish() is ignored, so it cannot turn a completed
    // list into an error.
    if (finished_) return;
    error_ = std::move(error);
    finished_ = true;
}

std::vector<RecognizedResult> RecognitionResults::collected() const {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    return results_;
}

bool RecognitionResults::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

}  // namespace murmelode
