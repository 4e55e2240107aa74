#pragma once

#include <stdexcept>
#include <string>

namespace murmelode {

// The media processor's own failures; what() is the English message.
class MediaProcessorError : public std::runtime_error {
public:
    enum class Kind { failed, noInput };

    // "Processing failed: " followed by the detail.
    static MediaProcessorError failed(std::string detail);
    // "There is no audio in this recording."
    static MediaProcessorError noInput();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

private:
    MediaProcessorError(Kind kind, std::string detail, const std::string& message);

    Kind kind_;
    std::string detail_;
};

}  // namespace murmelode
