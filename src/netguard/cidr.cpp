/*
 * Turns CIDR text into networks and decides whether an address lies within a chosen list of
 * internal ones. parse_cidr accepts only a network whose host bits are zero, and contains relies
 * on that when it masks a candidate and compares the result with the stored network.
 * FirstHopCidrSet::create parses the whole list, then checks both ends of each network against the
 * policy before a set exists. Afterwards admits looks at the networks alone, so its callers must
 * ask the policy as well, as refuses_host does.
 */
#include "netguard/cidr.hpp"

#include <fmt/format.h>

#include <optional>

namespace verided::netguard {

namespace {

using url::Ipv4Address;
using url::Ipv6Address;

std::uint32_t v4_mask(int prefix) {
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /12 the
  // shift is 20 and the mask is 0xfff00000.
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

// The mask of piece i (0..7) for an IPv6 prefix length.
std::uint16_t v6_piece_mask(int prefix, int i) {
  // With prefix 20, piece 0 has 20 bits left and is kept whole, piece 1 has 4 and gets 0xf000, and
  // the later pieces go negative and get 0.
  const int bits = prefix - 16 * i;
  if (bits <= 0) return 0;
  if (bits >= 16) return 0xffff;
  return static_cast<std::uint16_t>(0xffff << (16 - bits));
}

// The address with every bit below the prefix cleared.
IpAddress masked(const IpAddress& address, int prefix) {
  if (address.is_ipv4()) return Ipv4Address{address.ipv4().value & v4_mask(prefix)};
  Ipv6Address a = address.ipv6();
  for (int i = 0; i < 8; ++i) a.pieces[i] = a.pieces[i] & v6_piece_mask(prefix, i);
  return a;
}

// The address with every bit below the prefix set.
IpAddress filled(const IpAddress& address, int prefix) {
  if (address.is_ipv4()) return Ipv4Address{address.ipv4().value | ~v4_mask(prefix)};
  Ipv6Address a = address.ipv6();
  for (int i = 0; i < 8; ++i) {
    // The complement is computed as an int; the cast cuts it back to the 16 bits of a piece.
    a.pieces[i] = static_cast<std::uint16_t>(a.pieces[i] | ~v6_piece_mask(prefix, i));
  }
  return a;
}

CidrError error(CidrError::Kind kind, std::string cidr,
                FirstHopPolicy policy = FirstHopPolicy::RefusePrivate) {
  return CidrError{kind, std::move(cidr), policy};
}

}  // namespace

std::string CidrError::message() const {
  switch (kind) {
    case Kind::Malformed:
      return fmt::format("malformed CIDR {}: expected <address>/<prefix>", cidr);
    case Kind::PrefixTooLong:
      return fmt::format("CIDR {}: prefix longer than the address", cidr);
    case Kind::HostBitsSet:
      return fmt::format("CIDR {}: bits are set below the prefix; write the network address",
                         cidr);
    case Kind::Ipv4MappedNetwork:
      return fmt::format("CIDR {}: an IPv4-mapped IPv6 network; write it as an IPv4 CIDR", cidr);
    case Kind::EmptySet:
      return "empty first-hop CIDR set: it would admit no internal destination; omit it, or use "
             "RefusePrivate";
    case Kind::PublicCidr:
      return fmt::format(
          "CIDR {} is public: public destinations are never refused, so it narrows nothing", cidr);
    case Kind::NotAdmitted:
      return fmt::format(
          "CIDR {} is not admitted by first-hop policy {} at both ends; the set can only narrow "
          "what the policy admits",
          cidr, to_string(policy));
  }
  return {};
}

IpAddress IpCidr::last() const { return filled(network_, prefix_); }

bool IpCidr::contains(const IpAddress& address) const {
  // The family test must come first: masking an IPv4 address with an IPv6 prefix such as 64 would
  // make v4_mask shift by a negative count.
  return address.is_ipv4() == network_.is_ipv4() && masked(address, prefix_) == network_;
}

std::string IpCidr::to_string() const {
  return fmt::format("{}/{}", network_.to_string(), prefix_);
}

Result<IpCidr, CidrError> parse_cidr(std::string_view text) {
  using Kind = CidrError::Kind;
  auto fail = [&](Kind kind) { return unexpected(error(kind, std::string(text))); };

  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail(Kind::Malformed);
  const std::string_view address_text = text.substr(0, slash);
  const std::string_view prefix_text = text.substr(slash + 1);

  std::optional<IpAddress> address;
  if (auto v4 = url::parse_ipv4_dotted(address_text)) {
    address = IpAddress(*v4);
  } else if (auto v6 = url::parse_ipv6(address_text)) {
    address = IpAddress(*v6);
  } else {
    return fail(Kind::Malformed);
  }

  if (prefix_text.empty()) return fail(Kind::Malformed);
  unsigned prefix = 0;
  for (char c : prefix_text) {
    if (c < '0' || c > '9') return fail(Kind::Malformed);
    // The value stops growing once it passes 255, so a long digit string cannot overflow, but
    // later characters are still checked: 99999 stays at 999 and is too long, while 999x is
    // malformed.
    if (prefix <= 255) prefix = prefix * 10 + static_cast<unsigned>(c - '0');
  }
  if (prefix > 255) return fail(Kind::PrefixTooLong);

  if (address->ipv4_mapped()) return fail(Kind::Ipv4MappedNetwork);
  if (prefix > (address->is_ipv4() ? 32u : 128u)) return fail(Kind::PrefixTooLong);
  if (!(masked(*address, static_cast<int>(prefix)) == *address)) return fail(Kind::HostBitsSet);
  return IpCidr(*address, static_cast<std::uint8_t>(prefix));
}

Result<FirstHopCidrSet, CidrError> FirstHopCidrSet::create(const std::vector<std::string>& texts,
                                                           FirstHopPolicy policy) {
  using Kind = CidrError::Kind;
  std::vector<IpCidr> cidrs;
  cidrs.reserve(texts.size());
  // The whole list is parsed before a network is judged, so a malformed last text is reported
  // ahead of a public first one.
  for (const auto& text : texts) {
    auto cidr = parse_cidr(text);
    if (!cidr) return unexpected(std::move(cidr.error()));
    cidrs.push_back(*cidr);
  }
  if (cidrs.empty()) return unexpected(error(Kind::EmptySet, std::string()));
  for (const auto& cidr : cidrs) {
    const IpAddress first = cidr.first();
    const IpAddress last = cidr.last();
    const bool first_internal = is_private_ip(first, false);
    const bool last_internal = is_private_ip(last, false);
    // Two public ends mean the network narrows nothing; a single public end falls through to
    // NotAdmitted below.
    if (!first_internal && !last_internal) {
      return unexpected(error(Kind::PublicCidr, cidr.to_string()));
    }
    if (!first_internal || !last_internal || policy_refuses_ip(policy, first) ||
        policy_refuses_ip(policy, last)) {
      return unexpected(error(Kind::NotAdmitted, cidr.to_string(), policy));
    }
  }
  return FirstHopCidrSet(std::make_shared<const std::vector<IpCidr>>(std::move(cidrs)), policy);
}

bool FirstHopCidrSet::admits(const IpAddress& address) const {
  if (!is_private_ip(address, false)) return true;
  const std::optional<Ipv4Address> mapped = address.ipv4_mapped();
  const IpAddress candidate = mapped ? IpAddress(*mapped) : address;
  for (const auto& cidr : *cidrs_) {
    if (cidr.contains(candidate)) return true;
  }
  return false;
}

bool FirstHopCidrSet::refuses_host(std::string_view host) const {
  if (is_refused_host(policy_, host)) return true;
  auto ip = parse_host_ip(host);
  return ip && !admits(*ip);
}

}  // namespace verided::netguard
