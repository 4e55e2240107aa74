/*
 * Supplies the fixed sentence and the version line that AboutView displays, without Qt types, so
 * both can be used without widgets.
 */
#pragma once

#include <string>
#include <string_view>

namespace murmelode::settings {

inline constexpr std::string_view aboutSentence =
    "Record Zoom, online and in-person meetings, transcribe them with speaker labels, and keep everything in Google "
    "Drive.";

// "Version V (B) · Beta".
std::string aboutVersionText(std::string_view version, std::string_view build);

}  // namespace murmelode::settings
