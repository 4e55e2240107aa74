#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::Text {

// Trims the tab and every Unicode space separator (Zs) from both ends.
std::string trimSpacesAndTabs(std::string_view s);
// Trims spaces, tabs and line breaks (LF, VT, FF, CR, U+0085, U+2028, U+2029).
std::string trimWhitespaceAndNewlines(std::string_view s);

bool isSpaceOrTab(char32_t c);
bool isWhitespaceOrNewline(char32_t c);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view s);
bool isValidUtf8(std::string_view s);

// At most `maxBytes` bytes of `s`: when it is longer, cut before a character (never
// inside one) and ended with "…", all within `maxBytes`.
std::string truncateUtf8(std::string_view s, std::size_t maxBytes);

// The longest text that comes from outside (a server's error message, a library's
// reason) that errors carry on to the user and into the library's records.
inline constexpr std::size_t maxOutsideMessageBytes = 4096;

// Decodes UTF-8 (invalid bytes read as U+FFFD).
std::u32string decodeUtf8(std::string_view s);
std::string encodeUtf8(std::u32string_view s);
void appendUtf8(std::string& out, char32_t c);

// Splits into extended grapheme clusters (ICU).
std::vector<std::string> graphemes(std::string_view s);
std::size_t graphemeCount(std::string_view s);

}  // namespace murmelode::Text
