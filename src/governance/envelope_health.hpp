// Advisory checks of constraint envelopes (budgets too small to use, windows too short, deny
// entries that can never fire, envelopes that constrain nothing, never-delegated actions in
// the wrong zone) and the explanation of how a role's effective envelope comes about. They
// never refuse or change anything. Pure apart from the store reads of the explanation.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "governance/compiled_org.hpp"
#include "governance/errors.hpp"
#include "governance/stores.hpp"
#include "vrix/envelope.hpp"

namespace verided::governance {

struct EnvelopeWarning {
  enum class Kind : std::uint8_t {
    ZeroFinancialLimit,
    DegenerateFinancialLimit,
    EmptyAllowedOperations,
    DegenerateOperationalLimit,
    ZeroDurationTemporalWindow,
    DegenerateTemporalWindow,
    SpendingDisabledWithLimits,
    InconsistentTransactionValue,
    FullyUnconstrained,
    EmptyDataAccessPaths,
    EmptyCommunicationChannels,
    UnreachableDenyEntry,
  };
  Kind kind;
  std::string message;
  std::string_view variant() const;
};

struct DegenerateWarning {
  std::string dimension;
  std::string message;
  friend bool operator==(const DegenerateWarning&, const DegenerateWarning&) = default;
};

std::vector<EnvelopeWarning> validate_envelope_health(const vrix::constraints::ConstraintEnvelope& envelope);
std::vector<DegenerateWarning> check_degenerate_envelope(const vrix::constraints::ConstraintEnvelope& envelope);
std::vector<DegenerateWarning> check_gradient_dereliction(
    const std::vector<std::pair<std::string, GradientZone>>& action_zones, const std::vector<std::string>& never_delegated);
std::vector<DegenerateWarning> check_passthrough_envelope(const vrix::constraints::ConstraintEnvelope& envelope);
// "financial: max_tx=$1.00, spending=yes; operational: ...": one part per dimension.
std::string envelope_summary(const vrix::constraints::ConstraintEnvelope& envelope);
// The ancestor chain of a role with the envelopes stored along it and the effective
// envelope they compose to.
Result<std::string, ZarnError> explain_envelope(std::string_view role_address, const CompiledOrg& org,
                                                EnvelopeStore& store);

}  // namespace verided::governance
