/*
 * Turns arbitrary bytes into text that can stand inside a URL; the path variant handles the two
 * dot segments itself and leaves the rest to the component encoder.
 */
#include "Transcription/PercentEncoding.h"

namespace murmelode::PercentEncoding {

std::string encodeComponent(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, so a byte above 0x7F still gives table indices from 0 to 15: 0xC3 becomes
    // "%C3".
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string encodePathSegment(std::string_view text) {
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return encodeComponent(text);
}

}  // namespace murmelode::PercentEncoding
