// The knowledge access decision: may a role read a knowledge item? Five steps in a fixed
// order (0 preconditions, 1 public shortcut, 2 clearance gate, 3 containment, policies and
// bridges, 4 default deny); the first that settles the question decides, and every path
// that does not affirmatively grant ends in a denial. Pure over its inputs apart from the
// wall clock (bridge usability, and the evaluation time of `can_access`); any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/time.hpp"
#include "governance/compiled_org.hpp"
#include "governance/records.hpp"

namespace verided::governance {

struct AccessDecision {
  bool allowed = false;
  std::string reason;
  std::uint8_t step_reached = 0;
  std::optional<std::string> access_path;
  std::map<std::string, std::string> audit_details;
  // The specific failures behind a clearance denial; never shown to the caller.
  std::optional<std::string> denial_detail;

  static AccessDecision granted(std::string reason, std::string access_path);
  AccessDecision with_detail(std::string key, std::string value) &&;
  friend bool operator==(const AccessDecision&, const AccessDecision&) = default;
};

// Called at most once per decision, with the role id as given.
using ClearanceLookup = std::function<std::optional<RoleClearance>(std::string_view role_id)>;

struct AccessInputs {
  std::string_view role_id;
  const KnowledgeItem& item;
  TrustPostureLevel posture;
  const CompiledOrg& org;
  const ClearanceLookup& clearance;
  std::span<const KnowledgeSharePolicy> policies;
  std::span<const ZarnBridge> bridges;
  // The wall-clock reading bridge usability (expiry, review dates) is judged at, whatever
  // the evaluation time; absent: the system clock when asked.
  std::optional<core::UtcNanos> wall_now = std::nullopt;

  core::UtcNanos wall_time() const;
};

AccessDecision can_access_steps(const AccessInputs& in, core::UtcNanos evaluation_time);
AccessDecision can_access(const AccessInputs& in);

bool same_containment_unit(const Address& role, const Address& owner);
bool team_inherits_department(const Address& role, const Address& owner);
// The containment unit's text, or "none".
std::string containment_unit_text(const Address& address);

// Policies: no applicable policy (nullopt), or the granting or denying decision.
std::optional<AccessDecision> ksp_step(const Address& role, const Address& owner, const KnowledgeItem& item,
                                       std::span<const KnowledgeSharePolicy> policies, core::UtcNanos evaluation_time,
                                       ClassificationLevel max_clearance, TrustPostureLevel posture);
// Whether a policy's source unit covers the owner and its target unit covers the role.
bool ksp_matches_pair(const KnowledgeSharePolicy& policy, const Address& role, const Address& owner);
// The first failing scope check's key ("ksp_path_scope", ...), or nullopt.
std::optional<std::string_view> ksp_scope_failure(const KnowledgeSharePolicy& policy, const KnowledgeItem& item,
                                                  ClassificationLevel max_clearance, TrustPostureLevel posture);
// Whether a policy is skipped before its pair and scope are tested (inactive, expired,
// outside its window, ceiling below the item).
bool ksp_skipped(const KnowledgeSharePolicy& policy, const KnowledgeItem& item, core::UtcNanos evaluation_time);
// The first usable bridge (judged at `wall_now`) that carries the classification, admits the
// path and joins role and owner in its direction grants; none otherwise.
std::optional<AccessDecision> bridge_step(const Address& role, const Address& owner, ClassificationLevel classification,
                                          const std::optional<std::string>& path, std::span<const ZarnBridge> bridges,
                                          core::UtcNanos wall_now);

// Whether a role may act at all: unknown, clear, or blocked with the reason.
struct VacancyPrecondition {
  enum class Kind { NotFound, Clear, Blocked };
  Kind kind = Kind::NotFound;
  std::string message;
};
VacancyPrecondition role_vacancy_precondition(std::string_view address_text, const CompiledOrg& org);

}  // namespace verided::governance
