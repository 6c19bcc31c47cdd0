// The canonical JSON form on which every trust digest and signature is computed: object
// members in ascending byte order of their keys, no whitespace, nothing but printable ASCII
// (everything else escaped), one fixed number notation, and a bounded nesting depth. Beside
// it, the limits a value must respect before anybody digests it. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"

namespace verided::vrix::canonical {

using core::json::Json;

// A value at this depth or deeper cannot be canonicalized (the top-level value is depth 0).
inline constexpr std::size_t MAX_DEPTH = 256;

// The limits of a value to be digested, by the names their refusals carry.
inline constexpr std::uint64_t kDigestTotalNodes = 100000;
inline constexpr std::uint64_t kDigestDepth = 50;
inline constexpr std::uint64_t kDigestStringBytes = 10000000;
inline constexpr std::uint64_t kDigestContainerChildren = 500;

// The canonical bytes of `value`; Serialization when it is nested too deeply.
Result<std::string, VrixError> canonicalize(const Json& value);

// An equal value whose objects are in key order. The document type keeps them so already;
// this is the depth-checked copy.
Result<Json, VrixError> sort_keys(const Json& value, std::size_t depth = 0);

// Appends the canonical text of `value` (objects written in their key order).
Result<void, VrixError> write_ascii_json(const Json& value, std::string& out, std::size_t depth = 0);

// Appends the quoted, escaped form of `text`.
void write_ascii_string(std::string_view text, std::string& out);

// Appends \uXXXX with lower-case hex digits.
void write_unicode_escape(std::uint16_t unit, std::string& out);

// Nothing, or ResourceLimitExceeded naming the first limit met. Walks with a heap stack so
// a hostile value cannot exhaust the call stack.
Result<void, VrixError> check_digest_limits(const Json& value);

}  // namespace verided::vrix::canonical
