// The governance engine as its callers see it: a verdict (a gradient zone with a reason) on
// an action taken by a role address, or an error; and the circuit breakers and rate-limit
// windows it keeps per role, which the agents' outbound-effect gate consults after a
// verdict. The engine keeps its compiled
// organisation behind a reader-writer lock; callers copy the handle out and hold no lock
// across a verdict. Implementations are thread-safe.
//
// An engine built from an organisation definition (`GovernanceEngine::build`) also holds
// the definition and its stores (envelopes, clearances, bridges and policies, vacancy
// designations, held actions, the organisation) and answers the organisation queries;
// every store has its own lock, independent of the engine's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "governance/compiled_org.hpp"
#include "governance/enums.hpp"
#include "governance/errors.hpp"
#include "governance/org_definition.hpp"
#include "governance/stores.hpp"

namespace verided::governance {

struct Verdict {
  GradientZone zone = GradientZone::Blocked;
  std::string reason;
  std::string action;        // the action judged, when the engine names it
  std::string role_address;  // the acting role, when the engine names it
  core::json::JsonObject details;
};

// A role's effective envelope as computed at one moment, with the fingerprint of the stored
// envelopes (the role's and its ancestors') it was computed from; a later change to any of
// them changes the fingerprint, which is how a cached snapshot is known to be stale.
struct EnvelopeSnapshot {
  std::string role_address;
  std::optional<std::string> task_id;
  std::array<std::uint8_t, 32> fingerprint{};
  core::json::JsonObject envelope;
};

struct GovernanceError {
  std::string message;
};

// The longest action text an engine evaluates.
inline constexpr std::size_t kMaxActionBytes = 640;

// Empty, longer than 640 bytes, or holding a control or line-breaking character (C0, DEL,
// C1, U+2028, U+2029): the error an engine answers before evaluating anything.
std::optional<GovernanceError> check_action_text(std::string_view action);

// A role's circuit breaker on an action: passing, or holding with the reason.
struct BreakerCheck {
  bool holding = false;
  std::string reason;  // when holding

  static BreakerCheck pass() { return {}; }
  static BreakerCheck hold(std::string reason) { return {true, std::move(reason)}; }
};

// A role's rate-limit window on an action: within the limit, over it, or the check could
// not be made (an unparsable role address, say); the last two carry the reason.
struct RateLimitCheck {
  enum class Kind { Within, Exceeded, Failed };
  Kind kind = Kind::Within;
  std::string reason;

  static RateLimitCheck within() { return {}; }
  static RateLimitCheck exceeded(std::string reason) { return {Kind::Exceeded, std::move(reason)}; }
  static RateLimitCheck failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
};

class GovernanceEngine;

// Turns an organisation definition into an engine, or says why it cannot.
using EngineCompiler =
    std::function<Result<std::shared_ptr<GovernanceEngine>, GovernanceError>(const OrgDefinition& organisation)>;

// Installs the compiler `GovernanceEngine::create` goes through, replacing any earlier one; an
// empty function removes it. The concrete engine installs itself here; until one is
// installed every creation fails. Safe from any thread.
void install_engine_compiler(EngineCompiler compiler);

// How the engine's verdicts are applied.
enum class EnforcementMode : std::uint8_t { Enforce, Audit, Disabled };

// The vacancy of a compiled organisation's roles (designations do not change it).
struct VacancyStatus {
  std::size_t total_roles = 0;
  std::size_t vacant_roles = 0;
  double vacancy_rate = 0.0;
  std::vector<std::string> vacant_role_ids;  // in node-table order
};

struct RoleSummary {
  std::string address;
  std::string role_id;
  std::string name;
  std::string department;  // the top-level department's name, or empty
};

VacancyStatus vacancy_status(const CompiledOrg& org);
// One summary per role node, in node-table order.
std::vector<RoleSummary> role_summaries(const CompiledOrg& org, const OrgDefinition& definition);

// The engine's stores, each behind its interface.
struct GovernanceStores {
  std::shared_ptr<EnvelopeStore> envelopes;
  std::shared_ptr<ClearanceStore> clearances;
  std::shared_ptr<AccessPolicyStore> access_policies;
  std::shared_ptr<VacancyStore> vacancies;
  std::shared_ptr<HeldActionStore> held_actions;
  std::shared_ptr<OrgStore> org;

  // The in-memory stores, all empty but the organisation store, which holds `org`.
  static GovernanceStores in_memory(std::shared_ptr<const CompiledOrg> org);
};

class GovernanceEngine {
 public:
  // Compiles the organisation through the installed compiler; without one, the error "no
  // governance engine compiler is installed".
  static Result<std::shared_ptr<GovernanceEngine>, GovernanceError> create(const OrgDefinition& organisation);
  // Compiles the definition and builds the engine over it with in-memory stores; a
  // compilation failure is the `Compilation` error, its message unchanged.
  static Result<std::shared_ptr<GovernanceEngine>, ZarnError> build(OrgDefinition definition);

  explicit GovernanceEngine(std::shared_ptr<const CompiledOrganisation> organisation)
      : GovernanceEngine(OrgDefinition{}, std::move(organisation)) {}
  GovernanceEngine(OrgDefinition definition, std::shared_ptr<const CompiledOrganisation> organisation);
  virtual ~GovernanceEngine() = default;

  // Refuses a bad action text (`InvalidAction`), blocks a suspended or vacant role without
  // an acting designation in force, composes the role's effective envelope and evaluates the
  // action under it; a held verdict is kept in the held-action store. The error's message is
  // the governance error's.
  virtual Result<Verdict, GovernanceError> verify_action(std::string_view role_address, std::string_view action,
                                                         const std::map<std::string, double>& context,
                                                         std::optional<double> risk,
                                                         std::optional<std::string_view> resource);

  // The same decision as a full governance verdict, with the `ZarnError` of a refusal.
  Result<GovernanceVerdict, ZarnError> evaluate_action(std::string_view role_address, std::string_view action,
                                                       const NumericContext& context, const RiskMap* risk,
                                                       const std::optional<std::string>& resource);

  // The effective envelope of a role (and task): its ancestors' and its own stored role
  // envelopes composed, or the unconstrained snapshot when none is stored.
  Result<EffectiveEnvelopeSnapshot, ZarnError> effective_envelope(const Address& role,
                                                                   std::optional<std::string_view> task_id);

  // ---- organisation queries ----
  // A copy of the node stored under exactly this address text.
  std::optional<OrgNode> get_node(std::string_view address_text) const;
  std::vector<RoleSummary> list_roles() const;
  VacancyStatus get_vacancy_status() const;
  const OrgDefinition& definition() const { return definition_; }
  const GovernanceStores& stores() const { return stores_; }
  EnforcementMode enforcement_mode() const;
  void set_enforcement_mode(EnforcementMode mode);

  // The role's effective envelope now. An engine that stores no envelopes has none to
  // compute and answers the error "no envelopes are stored for '{role}'".
  virtual Result<EnvelopeSnapshot, GovernanceError> compute_envelope(std::string_view role_address,
                                                                      std::optional<std::string_view> task_id);
  // Whether the snapshot still matches the envelopes stored for the role and its ancestors:
  // false when none is stored (the default for an engine that stores none).
  virtual Result<bool, GovernanceError> is_snapshot_current(std::string_view role_address,
                                                            const EnvelopeSnapshot& snapshot);

  // An engine without breakers passes every action; one without rate limits keeps every
  // action within its limit and records nothing. The engines that keep them serialise
  // their own windows.
  virtual BreakerCheck check_circuit_breaker(std::string_view /*role_address*/, std::string_view /*action*/) {
    return BreakerCheck::pass();
  }
  virtual RateLimitCheck check_rate_limit(std::string_view /*role_address*/, std::string_view /*action*/) {
    return RateLimitCheck::within();
  }
  // Counts one attempt of the action in the role's window; `refused` says whether the
  // attempt ended in an objection.
  virtual void record_rate_limit(std::string_view /*role_address*/, std::string_view /*action*/, bool /*refused*/) {}

  // A shared handle to the compiled organisation, copied under the read lock.
  std::shared_ptr<const CompiledOrganisation> organisation() const {
    std::shared_lock lock(mu_);
    return organisation_;
  }
  void replace_organisation(std::shared_ptr<const CompiledOrganisation> organisation) {
    std::unique_lock lock(mu_);
    organisation_ = std::move(organisation);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const CompiledOrganisation> organisation_;
  OrgDefinition definition_;
  GovernanceStores stores_;
  EnforcementMode enforcement_ = EnforcementMode::Enforce;
};

}  // namespace verided::governance
