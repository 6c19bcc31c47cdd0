// IpCidr: one IPv4 or IPv6 network, and FirstHopCidrSet: a fixed list of internal
// networks that narrows what a relaxed first-hop policy admits. Both are immutable;
// a FirstHopCidrSet shares its list between copies and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "netguard/address.hpp"
#include "netguard/first_hop_policy.hpp"

namespace verided::netguard {

// Why a CIDR text or a set of them was refused. `cidr` is the text given to
// parse_cidr for the parsing kinds, the network's text form for PublicCidr and
// NotAdmitted, and empty for EmptySet; `policy` matters only for NotAdmitted.
struct CidrError {
  enum class Kind {
    Malformed,
    PrefixTooLong,
    HostBitsSet,
    Ipv4MappedNetwork,
    EmptySet,
    PublicCidr,
    NotAdmitted,
  };

  Kind kind;
  std::string cidr;
  FirstHopPolicy policy = FirstHopPolicy::RefusePrivate;

  std::string message() const;
  friend bool operator==(const CidrError&, const CidrError&) = default;
};

// A network with no bit set below its prefix; an IPv6 network never lies inside
// ::ffff:0:0/96 (such networks are written as IPv4 CIDRs).
class IpCidr {
 public:
  const IpAddress& network() const { return network_; }
  std::uint8_t prefix_len() const { return prefix_; }

  // The first (network) and last (all host bits set) addresses.
  IpAddress first() const { return network_; }
  IpAddress last() const;
  // Same family and equal on the first prefix_len bits.
  bool contains(const IpAddress& address) const;

  // "10.96.0.0/12", "fd00::/8".
  std::string to_string() const;

  friend bool operator==(const IpCidr&, const IpCidr&) = default;

 private:
  friend Result<IpCidr, CidrError> parse_cidr(std::string_view text);
  IpCidr(IpAddress network, std::uint8_t prefix) : network_(network), prefix_(prefix) {}

  IpAddress network_;
  std::uint8_t prefix_;
};

// "<address>/<prefix>" with a strict dotted-quad or standard IPv6 address.
Result<IpCidr, CidrError> parse_cidr(std::string_view text);

class FirstHopCidrSet {
 public:
  // Parses every text in order, then checks that each network is internal and
  // admitted by `policy` at both ends. A set can only narrow what the policy admits.
  static Result<FirstHopCidrSet, CidrError> create(const std::vector<std::string>& cidrs,
                                                   FirstHopPolicy policy);

  FirstHopPolicy policy() const { return policy_; }
  const std::vector<IpCidr>& cidrs() const { return *cidrs_; }

  // Public addresses always; internal ones when a network of their family holds
  // them (an IPv4-mapped address is matched against the IPv4 networks).
  bool admits(const IpAddress& address) const;

  // Refused by the policy, or an IP literal outside the set. Host names pass.
  bool refuses_host(std::string_view host) const;

 private:
  FirstHopCidrSet(std::shared_ptr<const std::vector<IpCidr>> cidrs, FirstHopPolicy policy)
      : cidrs_(std::move(cidrs)), policy_(policy) {}

  std::shared_ptr<const std::vector<IpCidr>> cidrs_;
  FirstHopPolicy policy_;
};

}  // namespace verided::netguard
