// Base64 (RFC 4648) in its two alphabets. Encoding pads or not; decoding is strict: a
// character outside the alphabet, a misplaced "=" or unused low bits that are not zero make
// the text unreadable, so one byte string has exactly one accepted text per form.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verided::core::base64 {

enum class Alphabet {
  Standard,  // "+" and "/"
  Url,       // "-" and "_"
};

enum class Padding { With, Without };

std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard, Padding padding = Padding::With);

// The bytes of a text without "=" (length not 1 modulo 4).
std::optional<std::string> decode_unpadded(std::string_view text, Alphabet alphabet = Alphabet::Standard);

// The bytes of a padded text: a length that is a multiple of four, "=" only at the end.
std::optional<std::string> decode_padded(std::string_view text, Alphabet alphabet = Alphabet::Standard);

}  // namespace verided::core::base64
