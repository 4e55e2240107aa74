#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murmelode {

// A point in time. Files hold it as ISO 8601 text.
using Date = std::chrono::system_clock::time_point;

// Internet date-time in UTC with whole seconds and "Z" (2025-03-04T09:15:00Z); the
// fraction of a second is dropped toward the past.
std::string iso8601String(Date date);

// The earliest and latest whole seconds a Date holds (about 1677 and 2262).
Date earliestDate();
Date latestDate();

// Reads an internet date-time: "T" (or "t") between date and time, an optional
// fraction of a second, and "Z" (or "z") or a "+HH:MM" / "-HH:MM" offset. None when
// the text is malformed or a field is out of range. A moment before or after what a
// Date holds (other writers use 0001-01-01 for "never") reads as earliestDate() or
// latestDate(), so a file that names one stays readable.
std::optional<Date> parseIso8601(std::string_view text);

}  // namespace murmelode
