// First-hop policies: which internal destinations the first hop of a request may
// reach. Redirects are never relaxed by a policy. Pure functions, thread-safe.
#pragma once

#include <string_view>

#include "netguard/address.hpp"

namespace verided::netguard {

enum class FirstHopPolicy {
  RefusePrivate,  // the default
  AllowLoopback,
  AllowInternalUnicast,
  AllowInternalUnicastAndLoopback,
};

// The variant name ("AllowLoopback"), as messages show it.
std::string_view to_string(FirstHopPolicy policy);

// True when `policy` refuses `address`. Public addresses are never refused. The
// loopback policies admit 127.0.0.0/8 and ::1; the internal-unicast ones admit
// 10/8, 172.16/12, 192.168/16 and fd00::/8 except the cloud instance-metadata
// blocks. IPv4-mapped addresses are judged by their IPv4 part; every other
// embedded form of an internal address is refused.
bool policy_refuses_ip(FirstHopPolicy policy, const IpAddress& address);

// An IP literal is judged by policy_refuses_ip; a loopback name is admitted only
// by the loopback policies; other host names pass (the resolver judges what they
// resolve to).
bool is_refused_host(FirstHopPolicy policy, std::string_view host);

}  // namespace verided::netguard
