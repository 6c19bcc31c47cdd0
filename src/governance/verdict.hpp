// Placing one action of one role into a verdict zone under the role's effective envelope,
// and the text rules behind it: the descriptor check of declared data sources, the match
// key under which deny and approval lists compare, the classification of a data source
// against allow and deny lists, and the entry validation run before an envelope is stored.
// Every doubt resolves towards the more restrictive zone. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "governance/enums.hpp"
#include "governance/errors.hpp"
#include "vrix/envelope.hpp"

namespace verided::governance {

// ---- descriptor checks ----

inline constexpr std::size_t kMaxDescriptorBytes = 512;

// None when the declared text is acceptable; otherwise one fixed reason.
std::optional<std::string_view> check_descriptor(std::string_view text);
// The canonical form under which deny and approval lists compare: the name as people read it
// (NFKC, case folded, invisible characters removed), trimmed, with the path spelling settled
// ("\\" as "/", no doubled or trailing separators, no "." segments). Operation lists match an
// entry whose match key, or the confusable skeleton of it, is the action's.
std::string match_key(std::string_view text);
// Whether the action, compared as operation lists compare, is one that no envelope approves by
// itself.
bool is_never_delegated(std::string_view action);
// None when some declarable data source matches the deny entry; otherwise why none can.
std::optional<std::string> deny_entry_unreachable(std::string_view entry);
ListMembership classify_data_source(const std::optional<std::string>& declared, const std::vector<std::string>& allowed,
                                    const std::vector<std::string>& denied);
// Refuses (as a `Governance` error) the first deny or approval entry that could never fire.
Result<void, ZarnError> validate_envelope_entries(const vrix::constraints::ConstraintEnvelope& envelope);

// ---- intrinsic risk ----

enum class RiskDimension : std::uint8_t { Reversibility, Materiality, BlastRadius, Novelty, Sensitivity };
enum class RiskLevel : std::uint8_t { Negligible, Elevated, Severe, Critical };
using RiskMap = std::map<RiskDimension, RiskLevel>;

std::string_view risk_dimension_name(RiskDimension d);
std::string_view risk_level_name(RiskLevel l);
// The highest level present; negligible for an empty map.
RiskLevel risk_floor(const RiskMap& risk);
// "reversibility=severe, novelty=severe": the entries at `level`, in dimension order.
std::string risk_entries_at(const RiskMap& risk, RiskLevel level);

// ---- verdicts ----

inline constexpr std::string_view kRejectedAction = "//rejected-action";
inline constexpr double kDefaultFlagThreshold = 0.8;

// Actions that always need human review.
inline constexpr std::array<std::string_view, 8> kNeverDelegatedActions{
    "ksp_create",      "bridge_create",    "posture_upgrade",    "envelope_modify",
    "clearance_change", "emergency_bypass", "agent_decommission", "rag_ingest_confirm"};

struct GovernanceVerdict {
  std::string reason;
  std::string action;
  std::string role_address;
  std::map<std::string, std::string> details;
  GradientZone zone = GradientZone::Blocked;

  bool allowed() const { return zone == GradientZone::AutoApproved || zone == GradientZone::Flagged; }
  friend bool operator==(const GovernanceVerdict&, const GovernanceVerdict&) = default;
};

// Why an action text is refused before any evaluation ("empty", "exceeds maximum length",
// "contains a line-breaking or control character"), or none.
std::optional<std::string_view> action_text_refusal(std::string_view action);

using NumericContext = std::map<std::string, double, std::less<>>;

GovernanceVerdict evaluate_gradient(std::string_view action, std::string_view role_address,
                                    const vrix::constraints::ConstraintEnvelope& envelope, const NumericContext& context,
                                    const RiskMap* risk, const std::optional<std::string>& resource);

// The first key, in ascending order, whose value is NaN or infinite.
std::optional<std::pair<std::string, double>> first_non_finite_context_value(const NumericContext& context);

// Numbers as governance messages show them: shortest round-trip digits, no exponent, no
// fraction for whole values.
std::string number_text(double value);
// A ratio as a whole percentage, ties to the even neighbour.
std::string percent_text(double ratio);

}  // namespace verided::governance
