#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace verided::core::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view letters(Alphabet alphabet) { return alphabet == Alphabet::Url ? kUrl : kStandard; }

// Each byte's sextet, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> sextets(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t k = 0; k < alphabet.size(); ++k) table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int8_t>(k);
  return table;
}

constexpr auto kStandardSextets = sextets(kStandard);
constexpr auto kUrlSextets = sextets(kUrl);

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
  const std::string_view a = letters(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += a[(n >> 18) & 63];
    out += a[(n >> 12) & 63];
    out += a[(n >> 6) & 63];
    out += a[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t n = std::uint32_t{p[i]} << 16;
  if (rest == 2) n |= std::uint32_t{p[i + 1]} << 8;
  out += a[(n >> 18) & 63];
  out += a[(n >> 12) & 63];
  if (rest == 2) out += a[(n >> 6) & 63];
  if (padding == Padding::With) out.append(3 - rest, '=');
  return out;
}

std::optional<std::string> decode_unpadded(std::string_view text, Alphabet alphabet) {
  if (text.size() % 4 == 1) return std::nullopt;
  const auto& table = alphabet == Alphabet::Url ? kUrlSextets : kStandardSextets;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // The bits left over belong to no byte; a canonical text leaves them zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decode_padded(std::string_view text, Alphabet alphabet) {
  auto decoded = decode_padded_checked(text, alphabet);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string DecodeError::message() const {
  switch (kind) {
    case Kind::InvalidSymbol: return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength: return "Invalid input length: " + std::to_string(length);
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidPadding: return "Invalid padding";
  }
  return "Invalid padding";
}

std::expected<std::string, DecodeError> decode_padded_checked(std::string_view text, Alphabet alphabet) {
  using Kind = DecodeError::Kind;
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t pad = text.size() - symbols;
  const auto& table = alphabet == Alphabet::Url ? kUrlSextets : kStandardSextets;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (table[byte] < 0) return std::unexpected(DecodeError{Kind::InvalidSymbol, byte, i, 0});
  }
  if (symbols % 4 == 1) return std::unexpected(DecodeError{Kind::InvalidLength, 0, 0, symbols});
  if (text.size() % 4 != 0 || pad > 2 || (symbols % 4 == 0 && pad > 0))
    return std::unexpected(DecodeError{Kind::InvalidPadding});
  auto decoded = decode_unpadded(text.substr(0, symbols), alphabet);
  if (!decoded) {
    // Every symbol is in the alphabet and the count is right: only the last symbol's
    // unused bits can be what refused it.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return std::unexpected(DecodeError{Kind::InvalidLastSymbol, last, symbols - 1, 0});
  }
  return std::move(*decoded);
}

}  // namespace verided::core::base64
