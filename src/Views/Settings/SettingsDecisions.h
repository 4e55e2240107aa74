#pragma once

// Pieces every settings pane's decisions share. Plain C++, no widgets.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmelode::settings {

// One row of a picker: what it reads and the value it stands for.
template <typename V>
struct PickerRow {
    std::string label;
    V value;
    bool operator==(const PickerRow&) const = default;
};

// The row holding `stored`; none when no row does. A stored value that matches no
// row selects nothing and is never written back: only the user's own choice writes.
template <typename V>
std::optional<std::size_t> selectedRow(const std::vector<PickerRow<V>>& rows, const V& stored) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].value == stored) return i;
    return std::nullopt;
}

// `path` with the home folder at its front shortened to "~" ("~" for the home
// itself); any other path as it is.
std::string abbreviatingWithTilde(const std::filesystem::path& path, const std::filesystem::path& home);

// Named tints of the settings' symbols; the views map them to colours.
enum class Tint { green, orange, blue, secondary };

struct SymbolText {
    std::string symbol;
    Tint tint;
    std::string text;
    bool operator==(const SymbolText&) const = default;
};

}  // namespace murmelode::settings
