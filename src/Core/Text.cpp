/*
 * Converts between UTF-8 bytes and code points, and builds trimming, cleaning, truncation and
 * grapheme splitting on that. decodeOne is the strict check at the bottom: decodeUtf8 turns its
 * failures into U+FFFD, while isValidUtf8 stops at the first one. appendUtf8 is the matching
 * encoder. The functions share no mutable state, so no call depends on an earlier one.
 */
#include "Core/Text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace murmelode::Text {

namespace {

// Decodes one code point at s[i]; returns length consumed, or 0 for an invalid sequence.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& out) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop below
    // from reading past it.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0, below
    // the two-byte minimum 0x80, so it fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

template <typename Pred>
std::string trimWith(std::string_view s, Pred pred) {
    auto cps = decodeUtf8(s);
    std::size_t b = 0, e = cps.size();
    while (b < e && pred(cps[b])) ++b;
    while (e > b && pred(cps[e - 1])) --e;
    // Valid text with nothing to trim is copied directly; otherwise the kept code points are
    // re-encoded, so broken bytes come back as U+FFFD.
    if (b == 0 && e == cps.size() && isValidUtf8(s)) return std::string(s);
    return encodeUtf8(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace

bool isSpaceOrTab(char32_t c) {
    if (c == U'\t') return true;
    // Zs includes the no-break space U+00A0 but no line breaks, which are control characters or
    // have categories of their own.
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return isSpaceOrTab(c);
    }
}

std::string trimSpacesAndTabs(std::string_view s) { return trimWith(s, isSpaceOrTab); }

std::string trimWhitespaceAndNewlines(std::string_view s) { return trimWith(s, isWhitespaceOrNewline); }

void appendUtf8(std::string& out, char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the appended
    // bytes valid whatever the caller passes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into
        // the continuation byte.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    // Each step consumes at least one byte and adds one code point, so the byte count is enough
    // room.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = decodeOne(s, i, cp);
        if (n == 0) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so a good character after a broken start survives: E2 82
            // 41 gives two U+FFFD and then "A".
            i += 1;
        } else {
            out.push_back(cp);
            i += n;
        }
    }
    return out;
}

std::string encodeUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) appendUtf8(out, c);
    return out;
}

bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = decodeOne(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string truncateUtf8(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    constexpr std::string_view ellipsis = "\u2026";
    if (maxBytes < ellipsis.size()) return {};
    // Leaves room for the three-byte ellipsis. With a limit of 10 the cut starts at 7; if a
    // three-byte character occupies bytes 5 to 7, it moves back to 5 and the result has 8 bytes.
    std::size_t cut = maxBytes - ellipsis.size();
    // Back off over continuation bytes so the cut falls before a lead byte.
    for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++k) --cut;
    std::string out(s.substr(0, cut));
    out += ellipsis;
    return out;
}

std::string sanitizeUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    return encodeUtf8(decodeUtf8(s));
}

std::vector<std::string> graphemes(std::string_view s) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::string valid = sanitizeUtf8(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an ICU iterator the text is split by code point, so combining marks become entries
    // of their own.
    if (U_FAILURE(status) || !it) {
        for (char32_t c : decodeUtf8(valid)) {
            std::string g;
            appendUtf8(g, c);
            out.push_back(std::move(g));
        }
        return out;
    }
    it->setText(u);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries encloses one cluster; the offsets count UTF-16 units in
    // u, not bytes of the input.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string g;
        u.tempSubStringBetween(start, end).toUTF8String(g);
        out.push_back(std::move(g));
    }
    return out;
}

// Follows the same steps as graphemes(), including the code point fallback, so the count matches
// that list's size; keep the two in step.
std::size_t graphemeCount(std::string_view s) {
    if (s.empty()) return 0;
    std::string valid = sanitizeUtf8(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return decodeUtf8(valid).size();
    it->setText(u);
    std::size_t n = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

}  // namespace murmelode::Text
