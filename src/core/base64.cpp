/*
 * Encodes bytes as base64 and decodes them strictly, in the standard or the URL alphabet. Decoding
 * uses reverse tables built at compile time. `decode_padded` calls `decode_padded_checked`, which
 * checks the count of `=`, strips them and leaves the work to `decode_unpadded`; only after a
 * refusal does it scan again to name the reason. White space, misplaced `=` and non-zero leftover
 * bits are all refused.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace verided::core::base64 {

namespace {

// A letter's position is its value: `A` is 0, `a` is 26, `0` is 52. The two alphabets differ only
// at positions 62 and 63.
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view letters(Alphabet alphabet) { return alphabet == Alphabet::Url ? kUrl : kStandard; }

// Each byte's sextet, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> sextets(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  // Without this the zeros of the initialiser would make every foreign byte decode like `A`.
  table.fill(-1);
  // The cast matters where `char` is signed: a byte from 0x80 up would otherwise become a negative
  // index.
  for (std::size_t k = 0; k < alphabet.size(); ++k) table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
  return table;
}

constexpr auto kStandardSextets = sextets(kStandard);
constexpr auto kUrlSextets = sextets(kUrl);

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
  const std::string_view a = letters(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, exact with padding and
  // slightly too many without.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, first byte highest, cut into four sextets. "Man" is 0x4D616E,
    // which gives 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t n = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One or two bytes remain; the missing ones count as zero bits. "M" gives sextets 19 and 16, so
  // "TQ", then 3 - 1 = 2 padding signs.
  std::uint32_t n = std::uint32_t{p[i]} << 16;
  if (rest == 2) n |= std::uint32_t{p[i + 1]} << 8;
  out += a[(n >> 18) & 63];
  out += a[(n >> 12) & 63];
  if (rest == 2) out += a[(n >> 6) & 63];
  if (padding == Padding::With) out.append(3 - rest, '=');
  return out;
}

std::optional<std::string> decode_unpadded(std::string_view text, Alphabet alphabet) {
  const std::size_t rest = text.size() % 4;
  // A single leftover symbol carries six bits, too few for a byte, so no input encodes to such a
  // length.
  if (rest == 1) return std::nullopt;
  const auto& table = alphabet == Alphabet::Url ? kUrlSextets : kStandardSextets;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = text.size() - rest;
  // A tail of two symbols adds one byte, a tail of three adds two: "TWFuTQ" has full = 4 and rest
  // = 2, so 3 + 1 = 4 bytes.
  std::string out(full / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  char* o = out.data();
  // Whole groups of four symbols at a time: a symbol outside the alphabet is -1, so the
  // OR of the four is negative exactly when one of them is.
  for (std::size_t i = 0; i < full; i += 4) {
    const int a = table[p[i]], b = table[p[i + 1]], c = table[p[i + 2]], d = table[p[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const auto n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                   (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    *o++ = static_cast<char>(n >> 16);
    *o++ = static_cast<char>((n >> 8) & 0xff);
    *o++ = static_cast<char>(n & 0xff);
  }
  if (rest == 0) return out;
  // With a tail of two, `c` is set to 0, which avoids reading past the end and leaves the sign
  // test unaffected.
  const int a = table[p[full]], b = table[p[full + 1]], c = rest == 3 ? table[p[full + 2]] : 0;
  if ((a | b | c) < 0) return std::nullopt;
  // The bits left over belong to no byte; a canonical text leaves them zero.
  if (rest == 2 && (b & 0x0f) != 0) return std::nullopt;
  // Three symbols hold 18 bits for two bytes, so two are left over: "TWE" passes, but "TWF" ends
  // in 5, whose low bits are 01, and is refused.
  if (rest == 3 && (c & 0x03) != 0) return std::nullopt;
  *o++ = static_cast<char>((a << 2) | (b >> 4));
  if (rest == 3) *o = static_cast<char>(((b & 0x0f) << 4) | (c >> 2));
  return out;
}

std::optional<std::string> decode_padded(std::string_view text, Alphabet alphabet) {
  // Same rules as the checked form; only the reason for a refusal is dropped.
  auto decoded = decode_padded_checked(text, alphabet);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string DecodeError::message() const {
  // Symbols are printed as byte numbers, so `!` appears as 33. Each kind reads only the fields
  // that were filled for it.
  switch (kind) {
    case Kind::InvalidSymbol: return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength: return "Invalid input length: " + std::to_string(length);
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidPadding: return "Invalid padding";
  }
  // Reached only if `kind` matches no case; it keeps every path returning a value.
  return "Invalid padding";
}

std::expected<std::string, DecodeError> decode_padded_checked(std::string_view text, Alphabet alphabet) {
  using Kind = DecodeError::Kind;
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t pad = text.size() - symbols;
  // The total must be a multiple of four, with at most two `=`, and these only after an incomplete
  // group: "TQ==" passes, "TQ=" and "TWFu====" do not. Empty text passes and decodes to nothing.
  const bool padding_ok = text.size() % 4 == 0 && pad <= 2 && (symbols % 4 != 0 || pad == 0);
  if (padding_ok) {
    if (auto decoded = decode_unpadded(text.substr(0, symbols), alphabet)) return std::move(*decoded);
  }
  // Refused: find why, in the order a reader meets the faults.
  const auto& table = alphabet == Alphabet::Url ? kUrlSextets : kStandardSextets;
  // A foreign symbol is reported before any length or padding fault: "T!=" gives symbol 33 at
  // offset 1. An `=` before the last symbol counts as foreign too.
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (table[byte] < 0) return std::unexpected(DecodeError{Kind::InvalidSymbol, byte, i, 0});
  }
  // The reported length leaves out the trailing `=`, so "T===" reports 1.
  if (symbols % 4 == 1) return std::unexpected(DecodeError{Kind::InvalidLength, 0, 0, symbols});
  if (!padding_ok) return std::unexpected(DecodeError{Kind::InvalidPadding});
  // Every symbol is in the alphabet and the count is right: only the last symbol's unused
  // bits can be what refused it.
  const auto last = static_cast<unsigned char>(text[symbols - 1]);
  // `symbols` is not zero here, since empty text has already decoded. "TR==" ends up here with
  // symbol 82 at offset 1.
  return std::unexpected(DecodeError{Kind::InvalidLastSymbol, last, symbols - 1, 0});
}

}  // namespace verided::core::base64
