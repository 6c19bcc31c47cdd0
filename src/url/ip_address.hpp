// IPv4 and IPv6 addresses as plain values, with the strict text forms used for
// host literals and CIDRs. Values are immutable-by-copy and safe to share between
// threads; every function here is pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verided::url {

// An IPv4 address as one 32-bit number: 127.0.0.1 is 0x7f000001.
struct Ipv4Address {
  std::uint32_t value = 0;

  static Ipv4Address from_octets(const std::array<std::uint8_t, 4>& octets);
  std::array<std::uint8_t, 4> octets() const;
  // Dotted-quad text ("10.0.0.1").
  std::string to_string() const;

  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// An IPv6 address as eight 16-bit pieces, most significant first.
struct Ipv6Address {
  std::array<std::uint16_t, 8> pieces{};

  static Ipv6Address from_octets(const std::array<std::uint8_t, 16>& octets);
  std::array<std::uint8_t, 16> octets() const;
  // RFC 5952 text for messages: lower-case hex, the first longest run of two or
  // more zero pieces compressed to "::", and the dotted-quad tail only for an
  // IPv4-mapped address (::ffff:10.0.0.1).
  std::string to_string() const;

  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// Exactly four decimal parts of 0-255 without leading zeros, and nothing else.
std::optional<Ipv4Address> parse_ipv4_dotted(std::string_view text);

// The standard IPv6 text form (RFC 4291): up to eight hex pieces of at most four
// digits, one optional "::", an optional dotted-quad tail. No brackets, no zone.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);

// The compressed form a URL host takes between its brackets: like to_string, but
// an IPv4-mapped address stays in hex (::ffff:a00:1).
std::string serialize_ipv6_compressed(const Ipv6Address& address);

}  // namespace verided::url
