// Cast hints of raw SQL parameters: a PostgreSQL statement may cast a numbered
// placeholder (`$1::int8`, `$2 :: timestamp with time zone`); the cast picks the kind the
// parameter is bound as, so that a NULL or a float gets the type the statement expects.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verided::vantor::sql_cast_hints {

// The kind a cast type name selects. "float" is double precision, as PostgreSQL reads it.
enum class CastKind : std::uint8_t { Float8, Float4, Int4, Int8, Int2, Bool, Text, Bytes, Json, Uuid, Timestamp, Date };

// Bind hints, one byte per parameter; the numbers are the typed binder's codes.
inline constexpr std::uint8_t kNoHint = 255;
std::uint8_t hint_code(CastKind kind);

// ASCII letters lower-cased, runs of Unicode White_Space collapsed to one blank, the ends
// trimmed.
std::string normalize_type_name(std::string_view name);

// The kind of a type name (trimmed of white space first); multi-word names match only
// with single blanks between the words. None for any other name.
std::optional<CastKind> classify_type_name(std::string_view name);

// For each placeholder number n (1..65535) index n-1 holds the hint of its last cast, or
// kNoHint; the list is as long as the largest number found. Literals, quoted
// identifiers and comments are skipped.
std::vector<std::uint8_t> apply_cast_hints(std::string_view sql);

}  // namespace verided::vantor::sql_cast_hints
