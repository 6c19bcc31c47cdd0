// TieredAuditEvent: one row of the tiered governance audit trail, the record of one verdict
// on one action of one role, with its place in an envelope's hash chain and the posture tier
// whose store keeps it. One dense JSON object per row (fields in declaration order, the
// chain fields left out at their defaults), read back in object or array form.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "governance/enums.hpp"
#include "governance/verdict.hpp"

namespace verided::zarn {

using governance::GradientZone;
using governance::PostureTier;
using governance::TrustPostureLevel;

// The predecessor hash of the first event of a chain: 64 "0" characters.
inline constexpr std::string_view kGenesisPrevHash = "0000000000000000000000000000000000000000000000000000000000000000";

struct TieredAuditEvent {
  std::string event_id;
  std::string timestamp;  // RFC 3339 UTC, kept as text
  std::string role_address;
  TrustPostureLevel posture = TrustPostureLevel::PseudoAgent;
  std::string action;
  GradientZone zone = GradientZone::Blocked;
  std::string reason;
  PostureTier tier = PostureTier::Zone1Pseudo;
  std::optional<std::string> tenant_id;
  std::optional<std::string> signature;  // carried as given, never computed or checked here
  std::string envelope_id;               // empty: belongs to no envelope
  std::uint64_t sequence = 0;
  std::string prev_hash = std::string(kGenesisPrevHash);
  std::optional<std::string> agent_id;

  // A fresh event for a verdict: new id, now, the verdict's role, action, reason and zone,
  // the posture and its tier; chain fields at their genesis values, details not carried.
  static TieredAuditEvent from_verdict(const governance::GovernanceVerdict& verdict, TrustPostureLevel posture);

  // The dense JSON object, without a line end.
  std::string to_json() const;
  // One JSON value (a whole line), only blanks after it.
  static Result<TieredAuditEvent, core::json::Error> from_json(std::string_view text);

  static constexpr auto json_record() {
    using T = TieredAuditEvent;
    namespace j = core::json;
    return j::record<T>("TieredAuditEvent", j::required("event_id", &T::event_id),
                        j::required("timestamp", &T::timestamp), j::required("role_address", &T::role_address),
                        j::required("posture", &T::posture), j::required("action", &T::action),
                        j::required("zone", &T::zone), j::required("reason", &T::reason), j::required("tier", &T::tier),
                        j::optional_member("tenant_id", &T::tenant_id),
                        j::optional_member("signature", &T::signature), j::optional("envelope_id", &T::envelope_id),
                        j::optional("sequence", &T::sequence), j::optional("prev_hash", &T::prev_hash),
                        j::optional("agent_id", &T::agent_id));
  }
  friend bool operator==(const TieredAuditEvent&, const TieredAuditEvent&) = default;
};

// Where the rows of an agent at this posture are kept: pseudo-agent zone 1, supervised
// zone 2, shared planning and continuous insight zone 3, delegated zone 4.
PostureTier posture_tier_of(TrustPostureLevel posture);

// Now in UTC as "2026-04-26T12:00:00.000000+00:00": always six fraction digits, truncated.
std::string audit_timestamp_now();

}  // namespace verided::zarn
