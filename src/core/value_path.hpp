// Path access into a Value: a dot-separated path of object keys and array indices, the
// empty path naming the root. A pure function over borrowed data; safe from any thread.
#pragma once

#include <string_view>

#include "core/value.hpp"

namespace verided::core {

// The value found in root at path, or a Null when the path leads nowhere; resolution never
// fails. Segments are split at every "." (empty segments included, no escaping): on an
// Object a segment is a key matched byte for byte; on an Array it must be an index (ASCII
// digits, optionally after one "+", at most 2^64 - 1, leading zeros allowed). The result
// points into root (or at a static Null) and lives as long as root is unchanged.
const Value& get_path(const Value& root, std::string_view path);

// The same value in a root the caller may change (to take the value out of it), or nullptr
// where get_path gives its static Null.
Value* find_path(Value& root, std::string_view path);

}  // namespace verided::core
