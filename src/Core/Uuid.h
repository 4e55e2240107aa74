#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// A 128-bit identifier; written upper-case, read in either case.
class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    // A random (version 4) UUID.
    static Uuid generate();
    // Parses the 36-character 8-4-4-4-12 form; none when malformed.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;  // upper-case
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace murmelode

template <>
struct std::hash<murmelode::Uuid> {
    std::size_t operator()(const murmelode::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
