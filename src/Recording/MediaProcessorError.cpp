/*
 * Builds the two kinds of processing failure, each passing its finished English message to
 * std::runtime_error and keeping its kind and detail beside it.
 */
#include "Recording/MediaProcessorError.h"

#include <utility>

namespace murmelode {

MediaProcessorError::MediaProcessorError(Kind kind, std::string detail, const std::string& message)
    : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

MediaProcessorError MediaProcessorError::failed(std::string detail) {
    // Must come before the next line, which moves detail away.
    std::string message = "Processing failed: " + detail;
    return MediaProcessorError(Kind::failed, std::move(detail), message);
}

MediaProcessorError MediaProcessorError::noInput() {
    return MediaProcessorError(Kind::noInput, {}, "There is no audio in this recording.");
}

}  // namespace murmelode
