// Classification of outbound destinations: IP literals and loopback host names,
// and whether an address is internal (private, loopback, link-local, carrier-grade
// NAT, multicast and the rest), including every IPv6 form that embeds an IPv4
// address. All functions are pure, allocation-free and safe from any thread; none
// resolves names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/host.hpp"
#include "url/ip_address.hpp"

namespace verided::netguard {

// An IPv4 or IPv6 address.
class IpAddress {
 public:
  IpAddress(url::Ipv4Address v4) : v4_(v4), is_v4_(true) {}  // NOLINT: implicit by design
  IpAddress(url::Ipv6Address v6) : v6_(v6), is_v4_(false) {}  // NOLINT: implicit by design

  bool is_ipv4() const { return is_v4_; }
  bool is_ipv6() const { return !is_v4_; }
  // Valid only for the matching family.
  url::Ipv4Address ipv4() const { return v4_; }
  const url::Ipv6Address& ipv6() const { return v6_; }

  // The embedded IPv4 address of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
  std::optional<url::Ipv4Address> ipv4_mapped() const;

  // Dotted quad, or RFC 5952 text with ::ffff:a.b.c.d for mapped addresses.
  std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;

 private:
  url::Ipv4Address v4_{};
  url::Ipv6Address v6_{};
  bool is_v4_;
};

// The result of reading a host text: an IP literal, or nullopt for a host name.
using HostAddress = std::optional<IpAddress>;

// Reads a host text as an IP literal. One trailing "." and any surrounding
// brackets are ignored ("[::1]", "::1" and "::1." are the same address). Only the
// strict dotted quad counts as IPv4: "127.1", "0x7f.0.0.1" and "010.0.0.1" are
// host names here.
HostAddress parse_host_ip(std::string_view host);

// The address of a parsed URL host when it is an IP literal. A URL's IPv4 host
// may have been written as "0x7f.1"; the parser has already read it as 127.0.0.1.
HostAddress host_ip(const url::Host& host);

// "localhost" or any name ending in ".localhost", ASCII case-insensitive, with one
// trailing "." ignored. The empty text is not a loopback name.
bool is_localhost_name(std::string_view host);

// Internal addresses are refused by default. With `allow_loopback`, 127.0.0.0/8,
// ::1 and IPv4-mapped loopback count as public; loopback embedded in NAT64, 6to4,
// Teredo or IPv4-translated forms stays internal.
bool is_private_ip(const IpAddress& address, bool allow_loopback);

// An IP literal classified with loopback refused; otherwise a loopback name.
bool is_private_host(std::string_view host);

// Only IP literals count, classified with loopback allowed; host names are false.
bool is_private_ip_literal(std::string_view host);

// A loopback name, any address in 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
bool is_loopback_host(std::string_view host);

}  // namespace verided::netguard
