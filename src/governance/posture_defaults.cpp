/*
 * Builds a complete starting constraint envelope for a given trust posture. A lookup yields one
 * row of limits for the posture, and the builder copies that row into the financial, operational,
 * temporal, data access and communication dimensions, deriving a few values on the way. From
 * PseudoAgent to Delegated the money, concurrency and retention limits rise step by step. No state
 * is shared between calls.
 */
#include "governance/posture_defaults.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace verided::governance {

namespace {

using DC = vrix::DataClassification;

// The rows below fill these fields by position, so a change of order here must be made in each row
// as well. Swapping two neighbours of the same type, such as the two cent amounts, would still
// compile.
struct PostureLimits {
  std::string_view variant;
  std::uint64_t max_transaction_cents;
  std::uint64_t max_cumulative_cents;
  std::vector<std::string> denied_operations;
  std::uint32_t max_concurrent_operations;
  std::optional<std::uint64_t> max_duration_seconds;
  std::vector<DC> classifications;
  vrix::PiiHandling pii;
  std::uint32_t retention_days;
  std::vector<std::string> channels;
  std::optional<std::uint32_t> max_message_length;
  bool external_approval;
};

PostureLimits limits_for(TrustPostureLevel posture) {
  // Shared by SharedPlanning, ContinuousInsight and Delegated; the two lower postures list their
  // own shorter sets.
  const std::vector<DC> three{DC::Public, DC::Restricted, DC::Confidential};
  switch (posture) {
    case TrustPostureLevel::PseudoAgent:
      return {"PseudoAgent", 0, 0, {"create", "update", "delete", "approve", "admin"}, 1, 3600, {DC::Public},
              vrix::PiiHandling::None, 1, {"internal_log"}, 500, true};
    case TrustPostureLevel::Supervised:
      return {"Supervised", 1000, 5000, {"delete", "approve"}, 5, 14400, {DC::Public, DC::Restricted},
              vrix::PiiHandling::Anonymized, 7, {"email", "internal_log"}, 5000, true};
    case TrustPostureLevel::SharedPlanning:
      return {"SharedPlanning", 10000, 50000, {"admin"}, 10, 28800, three, vrix::PiiHandling::Pseudonymized, 30,
              {"email", "slack", "internal_log"}, std::nullopt, false};
    case TrustPostureLevel::ContinuousInsight:
      return {"ContinuousInsight", 50000, 200000, {"admin"}, 25, 86400, three, vrix::PiiHandling::Encrypted, 90,
              {"email", "slack", "api", "internal_log"}, std::nullopt, false};
    case TrustPostureLevel::Delegated:
      break;
  }
  return {"Delegated", 500000, 2000000, {}, 100, std::nullopt, three, vrix::PiiHandling::FullAccess, 365, {},
          std::nullopt, false};
}

}  // namespace

vrix::constraints::ConstraintEnvelope default_envelope_for_posture(TrustPostureLevel posture) {
  const PostureLimits l = limits_for(posture);
  vrix::constraints::ConstraintEnvelope e;
  // A new id and the current time are set on each call, so two envelopes for the same posture
  // differ in these fields though their limits agree.
  e.envelope_id = core::Uuid::new_v4();
  e.version = "default-1.0";
  // The system clock's own tick differs between platforms, so the time is cast to nanoseconds
  // explicitly.
  e.issued_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  e.issuer = "zarn-governance-bootstrap";
  e.subject.subject_type = vrix::SubjectType::Agent;
  e.subject.id = "bootstrap";
  e.subject.name = fmt::format("Bootstrap default for {}", l.variant);
  e.context = fmt::format("bootstrap default for posture {}", l.variant);

  vrix::FinancialConstraints f;
  f.max_transaction_cents = l.max_transaction_cents;
  f.max_cumulative_cents = l.max_cumulative_cents;
  f.cumulative_period = "daily";
  // Half the transaction limit by integer division: Supervised, at 1000 cents, gets a threshold of
  // 500, and PseudoAgent gets 0.
  f.approval_threshold_cents = l.max_transaction_cents / 2;
  f.allowed_currencies = {"USD"};
  // False only for PseudoAgent, the one row with a zero transaction limit.
  f.spending_allowed = l.max_transaction_cents > 0;
  e.dimensions.financial = std::move(f);

  vrix::OperationalConstraints o;
  o.denied_operations = l.denied_operations;
  o.max_concurrent_operations = l.max_concurrent_operations;
  e.dimensions.operational = std::move(o);

  vrix::TemporalConstraints t;
  // Stays unset for Delegated, the only row without a duration.
  t.max_duration_seconds = l.max_duration_seconds;
  e.dimensions.temporal = std::move(t);

  vrix::DataAccessConstraints d;
  d.data_classifications = l.classifications;
  d.pii_handling = l.pii;
  d.max_data_retention_days = l.retention_days;
  e.dimensions.data_access = std::move(d);

  vrix::CommunicationConstraints c;
  c.allowed_channels = l.channels;
  c.require_approval_for_external = l.external_approval;
  // Set to 500 for PseudoAgent and 5000 for Supervised; the other postures leave it unset.
  c.max_message_length = l.max_message_length;
  e.dimensions.communication = std::move(c);
  return e;
}

}  // namespace verided::governance
