// Helpers shared by the redaction sources (internal to the redact component):
// stopping the process on a broken invariant and ASCII case folding. All are pure
// and thread-safe.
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

}  // namespace verided::redact::detail
