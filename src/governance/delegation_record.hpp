// A delegation of governance authority from one role to another, optionally limited to some
// constraint dimensions (no scope: every dimension). In force until revoked or past its
// expiry; an expiry equal to now still counts. Plain value; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "core/time.hpp"
#include "governance/addressing.hpp"
#include "vrix/gradient.hpp"

namespace verided::governance {

struct GovernanceDelegationRecord {
  std::string delegation_id;
  Address delegator;
  Address delegate;
  std::optional<std::set<vrix::DimensionName>> dimension_scope;
  core::UtcNanos created_at{};
  std::optional<core::UtcNanos> expires_at;
  bool revoked = false;

  bool is_active_at(core::UtcNanos now) const {
    if (revoked) return false;
    return !expires_at || !(*expires_at < now);
  }
  // Whether the dimension lies within the scope (always, without one).
  bool covers(vrix::DimensionName dimension) const {
    return !dimension_scope || dimension_scope->contains(dimension);
  }
};

}  // namespace verided::governance
