/*
 * Generates, parses and prints UUIDs held as 16 bytes in the order they are written. string() and
 * parse() are inverses, except that lower-case input comes back upper-case.
 */
#include "Core/Uuid.h"

#include <mutex>
#include <random>

namespace murmelode {

Uuid Uuid::generate() {
    static std::mutex m;
    static std::mt19937_64 engine{std::random_device{}()};
    std::array<std::uint8_t, 16> b{};
    {
        // All threads share one engine, and drawing from it changes its state, so both draws
        // happen under the lock.
        std::lock_guard lock(m);
        std::uint64_t a = engine(), c = engine();
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<std::uint8_t>(a >> (i * 8));
            b[8 + i] = static_cast<std::uint8_t>(c >> (i * 8));
        }
    }
    // The high half of byte 6 becomes version 4 and the top two bits of byte 8 become the variant
    // 10: AB turns into 4B, FF into BF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    int byte = 0;
    for (std::size_t i = 0; i < 36;) {
        // The groups between dashes have even lengths, so a digit pair never spans a dash and the
        // last pair is at 34 and 35.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::string() const {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes_[i] >> 4]);
        s.push_back(digits[bytes_[i] & 0x0F]);
    }
    return s;
}

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b) return false;
    return true;
}

}  // namespace murmelode
