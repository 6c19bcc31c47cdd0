// The check that a text can stand as the name of a principal in a recorded decision (who
// approved, who rejected): it must name somebody, and it must render as what it names. Pure;
// any thread.
#pragma once

#include <optional>
#include <string_view>

namespace verided::vrix {

inline constexpr std::string_view kIdentifierNamesNobody =
    "must contain at least one letter or digit (an identifier that is empty, whitespace-only, "
    "punctuation-only, or made only of invisible characters attributes the action to nobody)";
inline constexpr std::string_view kIdentifierHasInvisibleCharacter =
    "contains a control or invisible formatting character, so the recorded identifier would "
    "render as a principal other than the one it names";

// Nothing when `text` is acceptable; otherwise the problem, one of the two texts above. The
// letter-or-digit test runs first. A letter or digit is an ASCII one or any character that
// Unicode counts as alphabetic or numeric. Bytes that are not UTF-8 count as neither.
std::optional<std::string_view> validate_identifier(std::string_view text);

}  // namespace verided::vrix
