/*
 * Gives capture failures one exception type that carries a code to compare and a text to show.
 * Throw sites use the named factories, and the text always follows from the code.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace murmelode {

// Why a capture could not start; what() is the message shown to the user.
class CaptureError : public std::runtime_error {
public:
    enum class Code {
        zoomNotRunning,
        noDisplay,
        microphoneUnavailable,
        microphonePermissionDenied,
        screenPermissionDenied
    };

    explicit CaptureError(Code code);

    static CaptureError zoomNotRunning() { return CaptureError(Code::zoomNotRunning); }
    static CaptureError noDisplay() { return CaptureError(Code::noDisplay); }
    static CaptureError microphoneUnavailable() { return CaptureError(Code::microphoneUnavailable); }
    static CaptureError microphonePermissionDenied() { return CaptureError(Code::microphonePermissionDenied); }
    static CaptureError screenPermissionDenied() { return CaptureError(Code::screenPermissionDenied); }

    // The view points at string literals, so it stays valid for the whole run.
    static std::string_view message(Code code);

    Code code() const { return code_; }
    // The code alone decides, as the text depends on nothing else.
    bool operator==(const CaptureError& other) const { return code_ == other.code_; }

private:
    Code code_;
};

}  // namespace murmelode

// Lets errors be keys in unordered containers; it hashes just the code, so equal errors hash
// alike.
template <>
struct std::hash<murmelode::CaptureError> {
    std::size_t operator()(const murmelode::CaptureError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.code()));
    }
};
