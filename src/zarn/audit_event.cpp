/*
 * Creates audit rows from governance verdicts and converts them to and from JSON. A new row gets
 * its time and its posture tier from the two free functions here, and the tier later selects the
 * store. Writing is done by hand in to_json while reading goes through json_record, so a key
 * renamed or added in one must be changed in the other too.
 */
#include "zarn/audit_event.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/uuid.hpp"

namespace verided::zarn {

namespace {

void audit_event_member(std::string& out, std::string_view key, std::string_view text) {
  out += ',';
  core::json::write_string(out, key);
  out += ':';
  core::json::write_string(out, text);
}

// An absent value is written as null and its key stays, unlike the chain fields, whose keys are
// dropped.
void audit_event_optional(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  out += ',';
  core::json::write_string(out, key);
  out += ':';
  if (text) {
    core::json::write_string(out, *text);
  } else {
    out += "null";
  }
}

}  // namespace

PostureTier posture_tier_of(TrustPostureLevel posture) {
  switch (posture) {
    case TrustPostureLevel::PseudoAgent: return PostureTier::Zone1Pseudo;
    case TrustPostureLevel::Supervised: return PostureTier::Zone2Guardian;
    case TrustPostureLevel::SharedPlanning:
    case TrustPostureLevel::ContinuousInsight: return PostureTier::Zone3Cognate;
    case TrustPostureLevel::Delegated: break;
  }
  return PostureTier::Zone4Delegated;
}

std::string audit_timestamp_now() {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  // Flooring to the day leaves a remainder between zero and 24 hours, which is what the split into
  // hours, minutes and seconds needs.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> time{now - day};
  // Zero padding gives each field a fixed width, so 9:05:03 and 42 microseconds becomes
  // "T09:05:03.000042+00:00". Text order then matches time order, which the chain sort relies on
  // for ties.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

TieredAuditEvent TieredAuditEvent::from_verdict(const governance::GovernanceVerdict& verdict,
                                                TrustPostureLevel posture) {
  TieredAuditEvent event;
  event.event_id = core::Uuid::new_v4().to_string();
  event.timestamp = audit_timestamp_now();
  event.role_address = verdict.role_address;
  event.posture = posture;
  event.action = verdict.action;
  event.zone = verdict.zone;
  event.reason = verdict.reason;
  event.tier = posture_tier_of(posture);
  return event;
}

std::string TieredAuditEvent::to_json() const {
  std::string out = "{";
  // The first member is written directly because the helper puts a comma before each key.
  core::json::write_string(out, "event_id");
  out += ':';
  core::json::write_string(out, event_id);
  audit_event_member(out, "timestamp", timestamp);
  audit_event_member(out, "role_address", role_address);
  audit_event_member(out, "posture", governance::posture_name(posture));
  audit_event_member(out, "action", action);
  audit_event_member(out, "zone", governance::gradient_zone_wire(zone));
  audit_event_member(out, "reason", reason);
  audit_event_member(out, "tier", governance::posture_tier_name(tier));
  audit_event_optional(out, "tenant_id", tenant_id);
  audit_event_optional(out, "signature", signature);
  // The first event of envelope "e1" writes envelope_id but neither sequence 0 nor the genesis
  // prev_hash; the reader treats all three as optional.
  if (!envelope_id.empty()) audit_event_member(out, "envelope_id", envelope_id);
  if (sequence != 0) {
    out += ",\"sequence\":";
    core::json::write_unsigned(out, sequence);
  }
  if (prev_hash != kGenesisPrevHash) audit_event_member(out, "prev_hash", prev_hash);
  if (agent_id) audit_event_member(out, "agent_id", *agent_id);
  out += '}';
  return out;
}

Result<TieredAuditEvent, core::json::Error> TieredAuditEvent::from_json(std::string_view text) {
  return core::json::read<TieredAuditEvent>(text);
}

}  // namespace verided::zarn
