#include "core/case_mapping.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdint>
#include <new>

namespace verided::core::case_mapping {

namespace {

enum class Direction { Upper, Lower };

// ASCII text maps letter by letter; only other text needs ICU.
bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void append_ascii(std::string& out, std::string_view text, Direction direction) {
  const char from = direction == Direction::Upper ? 'a' : 'A';
  const char to = direction == Direction::Upper ? 'A' : 'a';
  for (const char c : text) out += (c >= from && c <= from + 25) ? static_cast<char>(c - from + to) : c;
}

void append_icu(std::string& out, std::string_view text, Direction direction) {
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece source(text.data(), static_cast<std::int32_t>(text.size()));
  // "" is the root locale: the default mappings, without language-specific rules.
  if (direction == Direction::Upper) {
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
  }
  // With a valid locale and a growing sink the only failure left is memory.
  if (U_FAILURE(status)) throw std::bad_alloc();
}

// ICU measures texts in int32. A longer text is mapped in pieces that end after a blank:
// a blank is neither cased nor case-ignorable, so no mapping looks across it and the pieces
// map exactly as the whole would. A piece with no blank at all ends at a character boundary.
constexpr std::size_t kPieceLimit = INT32_MAX;

std::size_t piece_end(std::string_view text) {
  if (text.size() <= kPieceLimit) return text.size();
  const std::size_t blank = text.rfind(' ', kPieceLimit - 1);
  if (blank != std::string_view::npos) return blank + 1;
  std::size_t end = kPieceLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string map_case(std::string_view text, Direction direction) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    append_ascii(out, text, direction);
    return out;
  }
  while (!text.empty()) {
    const std::size_t end = piece_end(text);
    append_icu(out, text.substr(0, end), direction);
    text.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::string upper_case(std::string_view text) { return map_case(text, Direction::Upper); }
std::string lower_case(std::string_view text) { return map_case(text, Direction::Lower); }

}  // namespace verided::core::case_mapping
