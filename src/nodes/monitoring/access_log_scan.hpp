// The access-log line pattern of the log processor, and a one-pass scanner that reads an
// ASCII line exactly as that pattern does. Every element of the pattern is deterministic
// on ASCII text (each greedy run stops at the only character its successor accepts), so
// the scanner needs no backtracking; lines with other bytes go to the regex engine, whose
// Unicode classes the scanner does not try to mirror. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace verided::nodes::monitoring {

inline constexpr std::string_view kAccessLogPattern =
    R"re(^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-))re";

// The eight capture groups of the pattern, in order (all of them take part in a match).
using AccessLogGroups = std::array<std::string_view, 8>;

// Whether every byte of the line is ASCII: the lines `scan_access_log` decides.
bool is_ascii(std::string_view line);

// The groups of the pattern's match in an ASCII line, or nullopt when it does not match.
// Views into `line`.
std::optional<AccessLogGroups> scan_access_log(std::string_view line);

}  // namespace verided::nodes::monitoring
