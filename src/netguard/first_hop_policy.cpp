/*
 * Decides which internal addresses and host names a first-hop policy lets through.
 * policy_refuses_ip passes public addresses at once, then refuses an internal one unless admits_v4
 * or admits_v6 names its range, so an unlisted range is refused under every policy.
 * is_refused_host applies the same judgement to IP literals.
 */
#include "netguard/first_hop_policy.hpp"

#include <cstdint>

#include "netguard/internal/ipv4_prefix.hpp"

namespace verided::netguard {

namespace {

using detail::in_v4;

bool allows_loopback(FirstHopPolicy p) {
  return p == FirstHopPolicy::AllowLoopback ||
         p == FirstHopPolicy::AllowInternalUnicastAndLoopback;
}

bool allows_internal_unicast(FirstHopPolicy p) {
  return p == FirstHopPolicy::AllowInternalUnicast ||
         p == FirstHopPolicy::AllowInternalUnicastAndLoopback;
}

// Cloud instance-metadata services live in these blocks; no policy reaches them.
bool is_instance_metadata_v6(const url::Ipv6Address& a) {
  // Comparing the first two pieces matches whole /32 blocks: fd00:ec2::254 matches on 0xfd00 and
  // 0x0ec2.
  const auto& s = a.pieces;
  return (s[0] == 0xfd00 && (s[1] == 0x0ec2 || s[1] == 0xa9fe || s[1] == 0x00c1)) ||
         (s[0] == 0xfd20 && s[1] == 0x00ce);
}

bool admits_v4(FirstHopPolicy policy, std::uint32_t a) {
  if (allows_loopback(policy) && in_v4(a, 0x7f000000, 8)) return true;
  return allows_internal_unicast(policy) &&
         (in_v4(a, 0x0a000000, 8) || in_v4(a, 0xac100000, 12) || in_v4(a, 0xc0a80000, 16));
}

bool admits_v6(FirstHopPolicy policy, const url::Ipv6Address& a) {
  if (allows_loopback(policy) && a == url::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}) return true;
  // Only the fd half of fc00::/7 is admitted; fc00::1 has 0xfc in its top byte and stays refused.
  return allows_internal_unicast(policy) && (a.pieces[0] >> 8) == 0xfd &&
         !is_instance_metadata_v6(a);
}

}  // namespace

std::string_view to_string(FirstHopPolicy policy) {
  switch (policy) {
    case FirstHopPolicy::RefusePrivate:
      return "RefusePrivate";
    case FirstHopPolicy::AllowLoopback:
      return "AllowLoopback";
    case FirstHopPolicy::AllowInternalUnicast:
      return "AllowInternalUnicast";
    case FirstHopPolicy::AllowInternalUnicastAndLoopback:
      return "AllowInternalUnicastAndLoopback";
  }
  return "RefusePrivate";
}

bool policy_refuses_ip(FirstHopPolicy policy, const IpAddress& address) {
  // This must precede the range checks, which answer false for public addresses too and would
  // refuse them.
  if (!is_private_ip(address, false)) return false;
  if (address.is_ipv4()) return !admits_v4(policy, address.ipv4().value);
  if (auto mapped = address.ipv4_mapped()) return !admits_v4(policy, mapped->value);
  return !admits_v6(policy, address.ipv6());
}

bool is_refused_host(FirstHopPolicy policy, std::string_view host) {
  if (auto ip = parse_host_ip(host)) return policy_refuses_ip(policy, *ip);
  if (!is_localhost_name(host)) return false;
  return !allows_loopback(policy);
}

}  // namespace verided::netguard
