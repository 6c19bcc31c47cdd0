// Unicode text operations shared by the text nodes: full case mapping, White_Space
// trimming, characters as Unicode scalar values, literal replacement and splitting, and
// the bound on the size of a text a node may build. ICU stays inside text_ops.cpp.
// Pure functions over valid UTF-8; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/transform/case_mapping.hpp"
#include "workflow/node_error.hpp"
#include "core/result.hpp"

namespace verided::nodes::transform::text {

// The largest text (in bytes) that a text operation builds. Larger requests fail with
// `result_too_large` instead of exhausting memory.
inline constexpr std::uint64_t kMaxResultBytes = std::uint64_t{256} << 20;

// ResourceLimit: "resource limit exceeded: result text size (limit: 268435456 bytes)".
workflow::NodeError result_too_large();

// Without leading / trailing characters of the Unicode White_Space property.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The characters (scalar values) in reverse order; combining marks are not kept with
// their base.
std::string reverse_chars(std::string_view text);

// The characters from position `start` up to but excluding `end` (limited to the
// character count; absent means the count); empty when start is not below the end.
std::string_view char_range(std::string_view text, std::uint64_t start, std::optional<std::uint64_t> end);
// The number of characters (scalar values).
std::uint64_t char_count(std::string_view text);
// The character at `index`, or the empty text past the end.
std::string_view char_at(std::string_view text, std::uint64_t index);

// Every non-overlapping occurrence of `pattern`, left to right, replaced; an empty pattern
// matches at every character boundary, both ends included. Fails with
// `result_too_large` when the result would exceed the bound.
Result<std::string, workflow::NodeError> replace_all(std::string_view text, std::string_view pattern,
                                           std::string_view replacement);

// The pieces between occurrences of `delimiter`, empty pieces included; an empty delimiter
// matches at every character boundary, both ends included.
std::vector<std::string_view> split(std::string_view text, std::string_view delimiter);

}  // namespace verided::nodes::transform::text
