#pragma once

#include <string>
#include <string_view>

namespace murmelode::PercentEncoding {

// Every byte but the unreserved ones (letters, digits, "-._~") as "%XX", so the
// result is safe as one query name or value: "/", "?", "#", "&", "=", "+" and a
// space ("%20") are all encoded.
std::string encodeComponent(std::string_view text);

// encodeComponent, except that "." and ".." become "%2E" and "%2E%2E": a dot
// segment would otherwise climb out of the path it is put into.
std::string encodePathSegment(std::string_view text);

}  // namespace murmelode::PercentEncoding
