/*
 * Converts IPv4 and IPv6 addresses between text, octets and numeric values. The parsers accept the
 * whole text or return nullopt, and do no trimming or partial reads. Both IPv6 writers share
 * serialize_ipv6_compressed; to_string departs from it only for IPv4-mapped addresses. Nothing
 * here keeps state between calls.
 */
#include "url/ip_address.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace verided::url {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Index of the first longest run of at least two zero pieces, or -1.
int longest_zero_run(const Ipv6Address& a) {
  // Starting at length 1 keeps a lone zero piece from being compressed, and the strict comparison
  // below lets the first of two equal runs win: 1:0:0:2:3:0:0:4 gives index 1.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a.pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a.pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  return best;
}

}  // namespace

std::string serialize_ipv6_compressed(const Ipv6Address& a) {
  std::string out;
  out.reserve(39);
  const int compress = longest_zero_run(a);
  bool skipping = false;
  for (int i = 0; i < 8; ++i) {
    if (skipping && a.pieces[i] == 0) continue;
    skipping = false;
    if (i == compress) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // a run at the start has to write both.
      out += (i == 0) ? "::" : ":";
      skipping = true;
      continue;
    }
    fmt::format_to(std::back_inserter(out), "{:x}", a.pieces[i]);
    if (i != 7) out += ':';
  }
  return out;
}

Ipv4Address Ipv4Address::from_octets(const std::array<std::uint8_t, 4>& o) {
  return Ipv4Address{(std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) |
                     (std::uint32_t{o[2]} << 8) | std::uint32_t{o[3]}};
}

std::array<std::uint8_t, 4> Ipv4Address::octets() const {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string Ipv4Address::to_string() const {
  // Written digit by digit: host names are rendered for every request a client sends.
  std::string out;
  out.reserve(15);
  for (std::uint8_t octet : octets()) {
    if (!out.empty()) out += '.';
    if (octet >= 100) out += static_cast<char>('0' + octet / 100);
    // Tests the whole octet, not the tens digit, so the inner zero of 105 is written.
    if (octet >= 10) out += static_cast<char>('0' + octet / 10 % 10);
    out += static_cast<char>('0' + octet % 10);
  }
  return out;
}

Ipv6Address Ipv6Address::from_octets(const std::array<std::uint8_t, 16>& o) {
  Ipv6Address a;
  for (int i = 0; i < 8; ++i) {
    a.pieces[i] = static_cast<std::uint16_t>((o[2 * i] << 8) | o[2 * i + 1]);
  }
  return a;
}

std::array<std::uint8_t, 16> Ipv6Address::octets() const {
  std::array<std::uint8_t, 16> o{};
  for (int i = 0; i < 8; ++i) {
    o[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    o[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
  }
  return o;
}

std::string Ipv6Address::to_string() const {
  bool mapped = pieces[0] == 0 && pieces[1] == 0 && pieces[2] == 0 && pieces[3] == 0 &&
                pieces[4] == 0 && pieces[5] == 0xffff;
  if (!mapped) return serialize_ipv6_compressed(*this);
  return fmt::format("::ffff:{}.{}.{}.{}", pieces[6] >> 8, pieces[6] & 0xff, pieces[7] >> 8,
                     pieces[7] & 0xff);
}

std::optional<Ipv4Address> parse_ipv4_dotted(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    unsigned n = 0;
    // Stopping after three digits keeps n at 999 or less. A fourth digit is left unread and then
    // fails the dot test or the final length test.
    while (i < text.size() && is_digit(text[i]) && i - start < 3) {
      n = n * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    std::size_t len = i - start;
    if (len == 0 || n > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | n;
  }
  if (i != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address;
  auto& a = address.pieces;
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(text[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    // The "::" takes up one piece slot of its own, left at zero, so for "::1" the 1 is first
    // stored in a[1].
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (p < n) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      // The colon after the previous piece was consumed below, so a colon seen here is the second
      // of a "::". The pieces from this index on are moved to the end after the loop.
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && core::utf8::hex_digit_value(text[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(core::utf8::hex_digit_value(text[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      // The dotted tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_digit(text[p])) return std::nullopt;
        int piece = -1;
        while (p < n && is_digit(text[p])) {
          int digit = text[p] - '0';
          if (piece == -1) {
            piece = digit;
          } else if (piece == 0) {
            // A digit after a leading zero is refused, so "01" fails while "0" passes.
            return std::nullopt;
          } else {
            piece = piece * 10 + digit;
          }
          if (piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a piece: 10 then 0 gives 0x0a00, and the index moves on after the
        // second and fourth octets.
        a[piece_index] = static_cast<std::uint16_t>(a[piece_index] * 0x100 + piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" is refused, whereas "1::" still has its
      // second colon to read.
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    a[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. "1::2:3" holds 2 and 3 in a[2]
    // and a[3] with compress at 2; two swaps put 3 in a[7] and 2 in a[6], and the zeros swapped
    // back fill the gap.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(a[piece_index], a[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

}  // namespace verided::url
