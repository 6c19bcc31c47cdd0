// Helpers shared by the redaction sources (internal to the redact component):
// stopping the process on a broken invariant, ASCII case folding and a strict
// UTF-8 decoder. All are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace verided::redact::detail {

// Writes `message` to standard error and aborts. For faults that no input can
// cause, such as a fixed pattern that does not compile.
[[noreturn]] void internal_fault(std::string_view message);

char ascii_lower(char c);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iends_with(std::string_view text, std::string_view suffix);
bool ascii_icontains(std::string_view text, std::string_view needle);

// Decodes one well-formed UTF-8 sequence at `pos` (no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length and sets `code_point`,
// or returns 0 when the bytes there are not well-formed.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

bool is_valid_utf8(std::string_view text);

}  // namespace verided::redact::detail
