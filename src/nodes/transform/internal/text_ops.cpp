/*
 * Works on UTF-8 text one character at a time by stepping through it with the decoder's sequence
 * lengths, so positions and counts are in characters while slices are cut at byte offsets.
 * Trimming, ranges and splitting return views into the caller's text, which must outlive them;
 * case mapping, reversal and replacement build new strings. Operations that can grow the text
 * check a size first and fail with `result_too_large`. Nothing is cached between calls, so each
 * positional lookup walks from the start of the text.
 */
#include "nodes/transform/internal/text_ops.hpp"

#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "core/case_mapping.hpp"
#include "core/utf8.hpp"

namespace verided::nodes::transform::text {

namespace {

// `length` is set whatever the answer, since callers advance by it in both cases. An ill-formed
// sequence is never white space, so trimming stops at it.
bool is_white_space(std::string_view text, std::size_t at, std::size_t& length) {
  const core::utf8::Sequence seq = core::utf8::next(text, at);
  length = seq.length;
  return seq.valid && u_isUWhiteSpace(static_cast<UChar32>(seq.scalar));
}

// Ill-formed bytes never come out of the JSON reader; should a text hold some anyway,
// each maximal ill-formed subpart counts as one character and is kept as it is.
std::size_t char_length(std::string_view text, std::size_t at) { return core::utf8::next(text, at).length; }

std::uint64_t count_chars(std::string_view text) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) ++n;
  return n;
}

// A source beyond ICU's int32 measure is refused rather than mapped: no text a node builds
// may come near that size.
bool too_large_to_map(std::string_view text) { return text.size() > static_cast<std::size_t>(INT32_MAX); }

}  // namespace

workflow::NodeError result_too_large() {
  return workflow::NodeError::resource_limit("result text size", fmt::format("{} bytes", kMaxResultBytes));
}

Result<std::string, workflow::NodeError> to_upper(std::string_view text) {
  if (too_large_to_map(text)) return unexpected(result_too_large());
  return core::case_mapping::upper_case(text);
}

Result<std::string, workflow::NodeError> to_lower(std::string_view text) {
  if (too_large_to_map(text)) return unexpected(result_too_large());
  return core::case_mapping::lower_case(text);
}

// Text made up entirely of white space leaves `i` at the size, where `substr` is still valid and
// gives an empty view.
std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < text.size() && is_white_space(text, i, len)) i += len;
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward: the end is just after the last character that is not white space.
  std::size_t end = 0;
  std::size_t len = 0;
  // For "a b  " the end moves to 1 after "a", stays there over the space, and moves to 3 after
  // "b", so the inner space survives. If no character qualifies, the end stays 0 and the result is
  // empty.
  for (std::size_t i = 0; i < text.size(); i += len) {
    if (!is_white_space(text, i, len)) end = i + len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Fills a buffer of the same size from the back, copying each character's bytes in their own order
// so that it stays well formed. For "aé", 3 bytes long, "a" goes to byte 2 and "é" to bytes 0 and
// 1.
std::string reverse_chars(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t write = text.size();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = char_length(text, i);
    write -= len;
    std::copy_n(text.data() + i, len, out.data() + write);
    i += len;
  }
  return out;
}

// Finds both byte offsets in one walk. For "héllo" with start 1 and end 3, `begin_byte` is 1 and
// the walk stops at byte 4, since "é" takes two bytes, giving the 3 bytes of "él".
std::string_view char_range(std::string_view text, std::uint64_t start, std::optional<std::uint64_t> end) {
  std::uint64_t index = 0;
  std::size_t begin_byte = text.size();
  std::size_t i = 0;
  for (; i < text.size(); i += char_length(text, i), ++index) {
    if (end && index == *end) break;
    if (index == start) begin_byte = i;
  }
  // `index` is now min(end, count) and `i` the byte where that character starts.
  if (start >= index) return {};
  return text.substr(begin_byte, i - begin_byte);
}

std::uint64_t char_count(std::string_view text) { return count_chars(text); }

// Costs a walk up to `index`, so calling it for successive positions grows quadratically; a single
// pass is better for visiting a whole text.
std::string_view char_at(std::string_view text, std::uint64_t index) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const std::size_t len = char_length(text, i);
    if (n == index) return text.substr(i, len);
    i += len;
  }
  return {};
}

Result<std::string, workflow::NodeError> replace_all(std::string_view text, std::string_view pattern,
                                           std::string_view replacement) {
  // Size the result first, so an oversized request fails before anything is allocated.
  std::uint64_t matches = 0;
  if (pattern.empty()) {
    // One match before each character and one at the end: "ab" with replacement "-" has 3 matches
    // and becomes "-a-b-", 5 bytes.
    matches = count_chars(text) + 1;
  } else {
    // The search resumes after the whole match, so "aaa" holds "aa" once.
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + pattern.size())) {
      ++matches;
    }
  }
  // Matches do not overlap, so their bytes never exceed the text and the subtraction cannot go
  // below zero. The product with the replacement size can pass 64 bits, hence the wider type.
  const auto kept = static_cast<unsigned __int128>(text.size() - matches * pattern.size());
  const unsigned __int128 size = kept + static_cast<unsigned __int128>(matches) * replacement.size();
  if (size > kMaxResultBytes) return unexpected(result_too_large());

  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  if (pattern.empty()) {
    out += replacement;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = char_length(text, i);
      out += text.substr(i, len);
      out += replacement;
      i += len;
    }
    return out;
  }
  // This pass must find the same matches as the counting pass, or the reserved size would be
  // wrong. It searches the source and not `out`, so replacing "a" with "aa" does not match its own
  // output.
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
    out += text.substr(from, at - from);
    out += replacement;
    from = at + pattern.size();
  }
  out += text.substr(from);
  return out;
}

// With a non-empty delimiter, n matches give n + 1 pieces: "a,,b" on "," gives "a", "" and "b",
// and an empty text gives one empty piece. With an empty delimiter "ab" gives "", "a", "b" and "",
// and an empty text gives two empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> pieces;
  if (delimiter.empty()) {
    pieces.emplace_back();
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = char_length(text, i);
      pieces.push_back(text.substr(i, len));
      i += len;
    }
    pieces.emplace_back();
    return pieces;
  }
  std::size_t from = 0;
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos; at = text.find(delimiter, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + delimiter.size();
  }
  // The rest after the last match is always added, even when empty, so a trailing delimiter yields
  // a final empty piece.
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace verided::nodes::transform::text
