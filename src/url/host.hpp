// A URL host: a domain, an IPv4 or IPv6 address, an opaque host (of a
// non-special URL) or the empty host (file URLs). A plain value, safe to copy
// and share between threads.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "url/ip_address.hpp"
#include "url/parse_error.hpp"

namespace verided::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

class Host {
 public:
  static Host domain(std::string ascii_domain);
  static Host ipv4(Ipv4Address address);
  static Host ipv6(Ipv6Address address);
  static Host opaque(std::string encoded);
  static Host empty();

  HostKind kind() const { return kind_; }
  bool is_ip() const { return kind_ == HostKind::Ipv4 || kind_ == HostKind::Ipv6; }
  // The text of a domain or opaque host; empty for the other kinds.
  const std::string& text() const { return text_; }
  // Valid only for the matching kind.
  Ipv4Address ipv4_address() const { return ipv4_; }
  const Ipv6Address& ipv6_address() const { return ipv6_; }

  // The host as a URL writes it: IPv6 in brackets ("[::1]"), IPv4 dotted.
  std::string serialize() const;

  friend bool operator==(const Host&, const Host&) = default;

 private:
  Host() = default;

  HostKind kind_ = HostKind::Empty;
  std::string text_;
  Ipv4Address ipv4_;
  Ipv6Address ipv6_;
};

// The host parser of the URL Standard. `is_opaque` is true for the hosts of
// non-special URLs, which are percent-encoded rather than mapped through IDNA.
// A name that ends in a number is read as an IPv4 address in any of the browser
// notations: "0x7f.1", "127.1" and "2130706433" are all 127.0.0.1.
Result<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

// The URL Standard's IPv4 parser alone (hex, octal and short forms).
Result<Ipv4Address, ParseError> parse_ipv4_url_form(std::string_view input);

}  // namespace verided::url
