// Prefix matching of IPv4 addresses held as host-order integers, shared by the address
// classification and the first-hop policies. Pure; safe on any thread.
#pragma once

#include <cstdint>

namespace verided::netguard::detail {

// True when the first `prefix` bits (0 to 32) of `a` and `network` agree.
inline bool in_v4(std::uint32_t a, std::uint32_t network, int prefix) {
  return prefix == 0 || (a >> (32 - prefix)) == (network >> (32 - prefix));
}

}  // namespace verided::netguard::detail
