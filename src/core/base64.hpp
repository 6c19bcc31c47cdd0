// Base64 (RFC 4648) in its two alphabets. Encoding pads or not; decoding is strict: a
// character outside the alphabet, a misplaced "=" or unused low bits that are not zero make
// the text unreadable, so one byte string has exactly one accepted text per form.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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

// Why a padded text was refused: the first character outside the alphabet (or an "="
// before the end), a symbol count no byte string encodes to, padding other than the
// encoder's, or unused bits set in the last symbol.
struct DecodeError {
  enum class Kind : std::uint8_t { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind = Kind::InvalidPadding;
  std::uint8_t symbol = 0;  // InvalidSymbol, InvalidLastSymbol
  std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol
  std::size_t length = 0;   // InvalidLength: the number of symbols before the padding

  // "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
  // "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
  std::string message() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// decode_padded with the reason of a refusal; it accepts exactly the texts decode_padded does.
std::expected<std::string, DecodeError> decode_padded_checked(std::string_view text,
                                                              Alphabet alphabet = Alphabet::Standard);

}  // namespace verided::core::base64
