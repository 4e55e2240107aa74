/*
 * Holds the text the user reads for each capture error and builds the exception around it.
 */
#include "Recording/CaptureError.h"

#include <string>

namespace murmelode {

// The switch has no default, so a compiler that checks enum switches can point out a code without
// a text.
std::string_view CaptureError::message(Code code) {
    switch (code) {
        case Code::zoomNotRunning:
            return "Zoom isn't running. Join your meeting in Zoom first, or use \u201CRecord Mac Audio\u201D.";
        case Code::noDisplay: return "No display was found to capture from.";
        case Code::microphoneUnavailable: return "The selected microphone isn't available.";
        case Code::microphonePermissionDenied:
            return "Murmelode doesn't have permission to use the microphone. Enable it in System Settings \u203A "
                   "Privacy & Security \u203A Microphone.";
        case Code::screenPermissionDenied:
            return "Murmelode needs \u201CScreen & System Audio Recording\u201D permission to hear the meeting. Turn "
                   "it "
                   "on in System Settings \u203A Privacy & Security, then relaunch Murmelode.";
    }
    // Reached only by a value outside the enum.
    return "";
}

// Static, message can be called before the base class is constructed.
CaptureError::CaptureError(Code code) : std::runtime_error(std::string(message(code))), code_(code) {}

}  // namespace murmelode
