// Small text helpers of the node library. All are pure functions of their argument:
// no settings, no state, no failure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace verided::nodes {

// A value's debug text: the name of its kind with the payload in parentheses, nested
// values by the same rules, e.g. `Array([Integer(1), Null])`. Messages that quote a value
// exactly as it was received (the "got" part of an input type error) use it. No depth of
// nesting can exhaust the stack.
std::string debug_text(const core::Value& value);

// The keyword tokens of a text, in order and with repeats: the pieces between runs of
// Unicode white space, each lower-cased with the full Unicode mapping (final sigma decided
// within the piece), kept only when their UTF-8 form is at least two bytes long.
// Punctuation stays part of its token.
std::vector<std::string> keyword_tokens(std::string_view text);

// The number of words: maximal runs of characters outside Unicode White_Space (a byte
// that is not valid UTF-8 counts as part of a word).
std::int64_t word_count(std::string_view text);

// The Unicode default full case mappings of a UTF-8 text (root locale): "straße" upper-cases
// to "STRASSE". Methods, actions and auth kinds are matched after one of these. They are
// core::case_mapping's pair, so node matching and the rest of the system agree on a text.
std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

// Two lower-case hexadecimal digits per byte, in order; no bytes give the empty text.
std::string hex_lower(std::string_view bytes);

// The text as a JSON string literal: quotes, backslashes and control characters escaped
// (\b \f \n \r \t, \u00XX for the other controls), everything else as it stands.
std::string json_quote(std::string_view text);

}  // namespace verided::nodes
