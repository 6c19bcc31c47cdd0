// The access-log line pattern of the log processor, and a one-pass scanner that reads a
// line exactly as that pattern does as long as the bytes it looks at are ASCII. Every
// element of the pattern is deterministic on ASCII text (each greedy run stops at the only
// character its successor accepts), so the scanner needs no backtracking, and its verdict
// rests on the bytes up to the one after the last it consumed; a line with other bytes
// there goes to the regex engine, whose Unicode classes the scanner does not try to mirror.
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace verided::nodes::monitoring {

inline constexpr std::string_view kAccessLogPattern =
    R"re(^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-))re";

// The eight capture groups of the pattern, in order (all of them take part in a match).
using AccessLogGroups = std::array<std::string_view, 8>;

// Whether every byte of the text is ASCII.
bool is_ascii(std::string_view text);

// The groups of the pattern's match in the line, read byte by byte as ASCII, or nullopt when
// it does not match. `examined` is set to the number of leading bytes the verdict rests on:
// when those are ASCII (`is_ascii` of that prefix), the verdict is the pattern's. Views into
// `line`.
std::optional<AccessLogGroups> scan_access_log(std::string_view line, std::size_t& examined);

}  // namespace verided::nodes::monitoring
