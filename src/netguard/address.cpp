/*
 * Judges hosts in two stages: text is first read as an IP literal, then the address is matched
 * against fixed ranges, while a text that is no literal can count only through its localhost name.
 * IPv6 forms that carry an IPv4 address have it extracted and sent through the same IPv4 range
 * table, so both families share one list. The allow_loopback flag travels down from the public
 * functions, and the embedded forms other than IPv4-mapped drop it. No state is kept between
 * calls.
 */
#include "netguard/address.hpp"

#include <array>
#include <cstdint>

#include "netguard/internal/ipv4_prefix.hpp"

namespace verided::netguard {

namespace {

using url::Ipv4Address;
using url::Ipv6Address;

using detail::in_v4;

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

bool is_private_v4(std::uint32_t a, bool allow_loopback) {
  if (in_v4(a, v4(127, 0, 0, 0), 8)) return !allow_loopback;
  return in_v4(a, v4(0, 0, 0, 0), 8) || in_v4(a, v4(10, 0, 0, 0), 8) ||
         in_v4(a, v4(100, 64, 0, 0), 10) || in_v4(a, v4(169, 254, 0, 0), 16) ||
         in_v4(a, v4(172, 16, 0, 0), 12) || in_v4(a, v4(192, 0, 0, 0), 24) ||
         in_v4(a, v4(192, 168, 0, 0), 16) || in_v4(a, v4(198, 18, 0, 0), 15) ||
         in_v4(a, v4(224, 0, 0, 0), 4) || a == v4(255, 255, 255, 255);
}

std::uint32_t bytes_v4(const std::array<std::uint8_t, 16>& b, int i0, int i1, int i2, int i3) {
  return v4(b[i0], b[i1], b[i2], b[i3]);
}

// An operator's NAT64 prefix under 64:ff9b:1::/48 may be /48, /56, /64 or /96;
// every layout that could hold an address is tried (the octets skip byte 8).
bool is_private_nat64_local(const std::array<std::uint8_t, 16>& b) {
  std::array<std::uint32_t, 4> candidates{};
  int count = 0;
  if (b[6] != 0) candidates[count++] = bytes_v4(b, 6, 7, 9, 10);
  if (b[7] != 0) candidates[count++] = bytes_v4(b, 7, 9, 10, 11);
  if (b[9] != 0) candidates[count++] = bytes_v4(b, 9, 10, 11, 12);
  if (std::uint32_t last = bytes_v4(b, 12, 13, 14, 15); last != 0) candidates[count++] = last;
  if (count == 0) candidates[count++] = 0;
  for (int i = 0; i < count; ++i) {
    if (is_private_v4(candidates[i], false)) return true;
  }
  return false;
}

bool is_private_v6(const Ipv6Address& address, bool allow_loopback) {
  const auto& s = address.pieces;
  const auto b = address.octets();
  const std::uint32_t tail = bytes_v4(b, 12, 13, 14, 15);
  const bool first_five_zero = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0;

  if (first_five_zero && s[5] == 0xffff) return is_private_v4(tail, allow_loopback);
  // Must come before the final ::/96 test, which would otherwise refuse ::1 even with loopback
  // allowed.
  if (allow_loopback && first_five_zero && s[5] == 0 && s[6] == 0 && s[7] == 1) return false;
  // Embedded IPv4 addresses below are judged with loopback refused.
  if (s[0] == 0x0064 && s[1] == 0xff9b && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0) {
    return is_private_v4(tail, false);
  }
  if (s[0] == 0x0064 && s[1] == 0xff9b && s[2] == 0x0001) return is_private_nat64_local(b);
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0xffff && s[5] == 0) {
    return is_private_v4(tail, false);
  }
  if (s[0] == 0x2002) return is_private_v4(bytes_v4(b, 2, 3, 4, 5), false);
  if (s[0] == 0x2001 && s[1] == 0) {
    const std::uint32_t server = bytes_v4(b, 4, 5, 6, 7);
    // Teredo stores the client address with its bits inverted: a tail of 80ff:fffe gives
    // 127.0.0.1. One internal address of the two is enough.
    const std::uint32_t client = ~tail;
    return is_private_v4(server, false) || is_private_v4(client, false);
  }
  return b[0] == 0xff ||                      // ff00::/8 multicast
         (s[0] & 0xffc0) == 0xfe80 ||         // fe80::/10 link-local
         (b[0] & 0xfe) == 0xfc ||             // fc00::/7 unique-local
         (first_five_zero && s[5] == 0);      // ::/96: ::, ::1, IPv4-compatible
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // Only the text is folded, so the suffix must be passed in lower case.
    if (ascii_lower(text[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<url::Ipv4Address> IpAddress::ipv4_mapped() const {
  if (is_v4_) return std::nullopt;
  const auto& s = v6_.pieces;
  if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && s[4] == 0 && s[5] == 0xffff) {
    return Ipv4Address{(std::uint32_t{s[6]} << 16) | s[7]};
  }
  return std::nullopt;
}

std::string IpAddress::to_string() const { return is_v4_ ? v4_.to_string() : v6_.to_string(); }

HostAddress parse_host_ip(std::string_view host) {
  // The dot goes before the brackets, so "[::1]." is also read as ::1.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  if (auto a = url::parse_ipv4_dotted(host)) return IpAddress(*a);
  if (auto a = url::parse_ipv6(host)) return IpAddress(*a);
  return std::nullopt;
}

HostAddress host_ip(const url::Host& host) {
  switch (host.kind()) {
    case url::HostKind::Ipv4:
      return IpAddress(host.ipv4_address());
    case url::HostKind::Ipv6:
      return IpAddress(host.ipv6_address());
    default:
      return std::nullopt;
  }
}

bool is_localhost_name(std::string_view host) {
  if (host.empty()) return false;
  if (host.back() == '.') host.remove_suffix(1);
  // The dot in the longer suffix keeps "notlocalhost" out, while "a.localhost" matches.
  return (host.size() == 9 && iends_with(host, "localhost")) ||
         (host.size() >= 10 && iends_with(host, ".localhost"));
}

bool is_private_ip(const IpAddress& address, bool allow_loopback) {
  return address.is_ipv4() ? is_private_v4(address.ipv4().value, allow_loopback)
                           : is_private_v6(address.ipv6(), allow_loopback);
}

bool is_private_host(std::string_view host) {
  if (auto ip = parse_host_ip(host)) return is_private_ip(*ip, false);
  return is_localhost_name(host);
}

bool is_private_ip_literal(std::string_view host) {
  auto ip = parse_host_ip(host);
  return ip && is_private_ip(*ip, true);
}

bool is_loopback_host(std::string_view host) {
  if (is_localhost_name(host)) return true;
  auto ip = parse_host_ip(host);
  if (!ip) return false;
  if (ip->is_ipv6() && ip->ipv6() == Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}) return true;
  // An IPv6 address that is not mapped leaves this empty, and the result is false.
  std::optional<Ipv4Address> v4addr = ip->is_ipv4() ? ip->ipv4() : ip->ipv4_mapped();
  return v4addr && (v4addr->value >> 24) == 127;
}

}  // namespace verided::netguard
