// Small text readers the workbook formats share: numbers, A1 references, number cells.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formats/sheets/spreadsheet_cells.hpp"

namespace verided::formats::sheets {

inline int parse_int_or(const std::optional<std::string>& text, int fallback) {
  if (!text) return fallback;
  int v = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // The whole text must be the number: "12px", an empty string or a value too large for int gives
  // the fallback.
  return ec == std::errc() && p == text->data() + text->size() ? v : fallback;
}

inline std::uint64_t parse_u64_or(std::string_view text, std::uint64_t fallback) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && p == text.data() + text.size() ? v : fallback;
}

// "B3" -> (row 2, column 1); nullopt for anything else.
inline std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_a1(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are digits 1 to 26 with no zero, and setting bit 0x20 folds case: "AB" gives 1 * 26
    // + 2 = 28, which is returned as column 27.
    column = column * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Checked at each letter, so a long run of letters cannot overflow the column.
    if (column > (1u << 20)) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  // Rows count from 1, so 0 can double as the mark of a failed parse, as for "B3x".
  const std::uint64_t row = parse_u64_or(ref.substr(i), 0);
  if (row == 0 || row > (1ull << 32)) return std::nullopt;
  return std::pair{row - 1, column - 1};
}

// A stored number: a date when its style says so, an Integer when written as one.
inline Cell number_cell(std::string_view text, bool dated) {
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || p != text.data() + text.size()) return std::string(text);
  // Decided before the integer test, or a whole-day serial such as 45000 would lose its date.
  if (dated) return DateTimeCell{d};
  // Only digits and minus signs qualify, so "12.0" and "1e3" stay doubles, as does an integer too
  // large for 64 bits.
  if (text.find_first_not_of("-0123456789") == std::string_view::npos) {
    std::int64_t i = 0;
    auto [q, ec2] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (ec2 == std::errc() && q == text.data() + text.size()) return i;
  }
  return d;
}

}  // namespace verided::formats::sheets
