// Control characters in texts that name something: a name compared to a list, a descriptor,
// a file name. None of them holds one: a NUL ends a path early at the system call, and an
// escape sequence is read by a terminal, while the text as compared reads otherwise. Pure
// functions; safe from any thread.
#pragma once

#include <string_view>

#include "core/utf8.hpp"

namespace verided::core::utf8 {

// Whether c is a control character (C0, DEL, C1) or a line or paragraph separator.
inline bool is_control_or_break(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Whether the text holds such a character; ill-formed bytes are no characters and never count.
inline bool has_control_or_break(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Sequence seq = next(text, i);
    if (seq.valid && is_control_or_break(seq.scalar)) return true;
    i += seq.length;
  }
  return false;
}

// Whether a name holds a control character that is no white space: a NUL, an escape, a delete.
// White space (a tab, a newline, a line separator) is the comparison's to read: around a name it
// is no part of it, inside it a space ("DROP\tTABLE"). Any other control is refused by every
// comparison of names with a list: the comparison reads the name without it, so an escape
// sequence inside it ("del\x1b[0mete") leaves residue that no entry meets, while a terminal or
// a log shows something else again.
inline bool name_holds_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const Sequence seq = next(name, i);
    if (seq.valid && is_control_or_break(seq.scalar) && !is_white_space(seq.scalar)) return true;
    i += seq.length;
  }
  return false;
}

}  // namespace verided::core::utf8
