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
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/error.hpp"
#include "core/poison_mutex.hpp"
#include "core/time.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "governance/access.hpp"
#include "governance/access_explain.hpp"
#include "governance/circuit_breaker.hpp"
#include "governance/compiled_org.hpp"
#include "governance/enums.hpp"
#include "governance/errors.hpp"
#include "governance/matrix_export.hpp"
#include "governance/org_definition.hpp"
#include "governance/stores.hpp"
#include "infra/audit/canonical_anchor.hpp"
#include "vrix/gradient.hpp"
#include "vrix/rate_limit.hpp"

namespace verided::governance {

struct Verdict {
  GradientZone zone = GradientZone::Blocked;
  std::string reason;
  std::string action;        // the action judged, when the engine names it
  std::string role_address;  // the acting role, when the engine names it
  core::json::JsonObject details;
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

// Called with each newly held action as the store read it back; what it does is its own
// business and cannot change the verdict.
using HeldActionListener = std::function<void(const HeldAction&)>;

// Effective envelopes remembered by role-address text, in insertion order, behind their own
// reader-writer lock. Invalidation removes by exact text, by text prefix (so "D1-R1" also
// drops "D1-R10"), or everything; the entries left keep their order.
class EnvelopeCache {
 public:
  void put(std::string key, EffectiveEnvelopeSnapshot snapshot);
  std::optional<EffectiveEnvelopeSnapshot> get(std::string_view key) const;
  void invalidate_role(std::string_view key);
  void invalidate_subtree(std::string_view prefix);
  void invalidate_all();
  std::vector<std::string> keys() const;

 private:
  void rebuild_index();

  mutable std::shared_mutex mu_;
  std::vector<std::pair<std::string, EffectiveEnvelopeSnapshot>> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// What the rate limits of a role's effective envelope say about one more call of an
// operation; every kind but the first two carries the limiter's (or the failure's) text.
struct RateLimitOutcome {
  enum class Kind : std::uint8_t { NoLimit, WithinLimits, Exceeded, RequiresApproval, Blocked, EnforcementFailed };
  Kind kind = Kind::NoLimit;
  std::string message;
};

// The walk over the audit anchors: verified (every anchor), failed at the first break, or
// not determined (no anchors at all).
struct AnchorChainVerification {
  enum class Status : std::uint8_t { Verified, Failed, NotDetermined };
  Status status = Status::NotDetermined;
  std::optional<std::uint64_t> verified_count;
  std::optional<std::uint64_t> broken_at_seq;
  std::optional<std::string> first_break_reason;
  core::UtcNanos verified_at{};

  // "verified", "failed", "not_determined".
  std::string_view status_text() const;
};

// ---- vacancies, clearances, context, snapshots and settings ----

// What a governed agent consults before each action: a frozen view of its role's envelope,
// allowed actions and clearance at one moment. Later grants, revocations or envelope writes
// do not change it; a new one is asked for instead.
struct GovernanceContext {
  Address role_address;
  std::string org_id;
  TrustPostureLevel posture = TrustPostureLevel::PseudoAgent;
  // Absent when the role's effective envelope could not be computed.
  std::optional<ConstraintEnvelope> effective_envelope;
  std::set<std::string> allowed_actions;
  // The clearance capped by the posture; absent without a clearance.
  std::optional<ClassificationLevel> effective_clearance;
  std::set<std::string> compartments;
  std::optional<RoleClearance> clearance;
  core::UtcNanos created_at{};

  bool is_action_allowed(std::string_view action) const { return allowed_actions.contains(std::string(action)); }
  bool has_compartment(std::string_view compartment) const { return compartments.contains(std::string(compartment)); }
  // True when there is an effective clearance at least as high as `level`.
  bool has_clearance_for(ClassificationLevel level) const {
    return effective_clearance && static_cast<int>(*effective_clearance) >= static_cast<int>(level);
  }
};

// The audit anchors recorded for one envelope id, copied at `snapshot_taken_at` in chain
// order; anchors recorded afterwards do not appear.
struct EnvelopeSnapshot {
  std::string envelope_id;
  std::vector<infra::CanonicalAnchorEntry> anchors;
  core::UtcNanos snapshot_taken_at{};
};

// Two limits and a counter every engine starts with. No operation reads them yet; they are
// kept with their starting values for the operations that will.
struct EngineSettings {
  std::uint64_t entry_limit = 10'000;
  std::uint64_t period_seconds = 60;
  std::uint32_t counter = 0;
};

// ---- end of vacancies, clearances, context, snapshots and settings ----

class GovernanceEngine {
 public:
  // `build` for callers that speak the plain governance error: the compilation message,
  // unchanged, on failure.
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

  // The same as the full `verify_action` below.
  Result<GovernanceVerdict, ZarnError> evaluate_action(std::string_view role_address, std::string_view action,
                                                       const NumericContext& context, const RiskMap* risk,
                                                       const std::optional<std::string>& resource);

  // The whole decision on one action, failing closed: the action text and an unparsable
  // address are the only errors; every other problem is a blocked verdict with a "failure"
  // detail. A held verdict is recorded as a pending held action and handed to the listener;
  // audit mode turns any verdict the envelope reached into an allowed one, after the fact.
  Result<GovernanceVerdict, ZarnError> verify_action(std::string_view role_address, std::string_view action,
                                                     const NumericContext& context, const RiskMap* risk,
                                                     const std::optional<std::string>& resource);
  // One verdict per role level of the address, shallowest first; a level whose
  // verification errs is reported blocked, and every level is evaluated.
  Result<std::vector<GovernanceVerdict>, ZarnError> verify_action_chain(std::string_view role_address,
                                                                        std::string_view action,
                                                                        const NumericContext& context,
                                                                        const std::optional<std::string>& resource);

  // ---- held actions ----
  // The approver is an attribution the caller vouches for, not an authenticated identity:
  // never take it from an unauthenticated request. It must name somebody, and a role may not
  // release its own hold (nor may any role below it).
  Result<void, ZarnError> approve_held_action(std::uint64_t action_id, std::string_view approver);
  // The rejector is recorded as given, with the same caveat as the approver.
  Result<void, ZarnError> reject_held_action(std::uint64_t action_id, std::string_view rejector,
                                             std::string_view reason);
  // Verifies an approved action afresh with its stored inputs. Approval grants nothing by
  // itself: a hold rule still in force holds the action again, as a new pending record.
  Result<GovernanceVerdict, ZarnError> retry_held_action(std::uint64_t action_id);
  void set_held_action_listener(HeldActionListener listener);

  // ---- effective envelopes and rate windows ----
  // The effective envelope from the stored role envelopes of the address chain (and the task
  // envelope when one is stored under `task_id`): the `Address`, `Store` or `Envelope` error
  // otherwise; a chain without any stored envelope is the `Envelope` error.
  Result<EffectiveEnvelopeSnapshot, ZarnError> compute_chain_envelope(std::string_view role_address,
                                                                      std::optional<std::string_view> task_id);
  // Whether the snapshot still matches the role envelopes stored along the chain, by version
  // and by content: false when none is stored.
  Result<bool, ZarnError> is_envelope_current(std::string_view role_address, const EffectiveEnvelopeSnapshot& snapshot);
  // Stores the envelope of a role the organisation holds, refused when an entry could never
  // fire, when its gradient thresholds are unusable, or when it is wider than the nearest
  // ancestor's stored envelope; the cache entries of the role's text prefix are dropped.
  Result<void, ZarnError> set_role_envelope(RoleEnvelope envelope);
  // The same for a task's envelope, checked against its role's own stored envelope only.
  Result<void, ZarnError> set_task_envelope(TaskEnvelope envelope);
  // The same two for an envelope whose gradient thresholds a reader took as given
  // (`unchecked`, the record carrying none): they are judged in the place of the threshold
  // check, refused there when they break their rules, else set on the record.
  Result<void, ZarnError> set_role_envelope(RoleEnvelope envelope,
                                            const std::optional<vrix::GradientThresholdsUnchecked>& unchecked);
  Result<void, ZarnError> set_task_envelope(TaskEnvelope envelope,
                                            const std::optional<vrix::GradientThresholdsUnchecked>& unchecked);
  Result<void, ZarnError> delete_task_envelope(std::string_view task_id);
  // Counts one call of `operation` against every rate limit of the role's effective envelope
  // written for exactly that operation; the windows start afresh when those limits change.
  RateLimitOutcome evaluate_rate_limit(const Address& role, std::string_view operation);
  EnvelopeCache& envelope_cache() { return cache_; }

  // ---- audit anchors ----
  // Appends the anchor with the hash of its canonical pre-image (the hash it carries is
  // ignored) and returns it as stored. No linkage is checked here: concurrent appenders are
  // serialised, and a wrong previous hash or sequence is what `verify_audit_chain` finds.
  Result<infra::CanonicalAnchorEntry, std::string> record_audit_anchor(infra::CanonicalAnchorEntry anchor);
  std::vector<infra::CanonicalAnchorEntry> iter_audit_anchors() const;
  AnchorChainVerification verify_audit_chain() const;
  // The newest anchor's stored hash, for the next anchor's previous hash.
  std::optional<std::string> last_audit_anchor_hash() const;

  // ---- bridges ----
  // Bridges join two roles of the organisation across unit boundaries. The bridge given to
  // `create_bridge` and `request_bridge`, and the approver and rejector below, are
  // attributions the caller vouches for, not authenticated identities: never take them from
  // an unauthenticated request.
  //
  // Stores an already approved bridge as given (no other field is checked or filled in);
  // the `Governance` error for any other status, `Access` role-not-found for a role the
  // organisation lacks.
  Result<void, ZarnError> create_bridge(ZarnBridge bridge);
  // Stores the bridge as pending approval by a role at or above the two roles' lowest common
  // ancestor, which it records; returns the bridge's id.
  Result<std::string, ZarnError> request_bridge(ZarnBridge bridge);
  // Approves a pending bridge: the approver (an address of the organisation, matched as
  // written) must sit at or above the recorded ancestor and, when vacant or suspended, have
  // an acting designation in force. The status changes only while the bridge is still
  // pending, so of two concurrent decisions exactly one succeeds.
  Result<void, ZarnError> approve_bridge(std::string_view bridge_id, std::string_view approver_address);
  // The same for a rejection, which keeps the reason and does not record the rejector.
  Result<void, ZarnError> reject_bridge(std::string_view bridge_id, std::string_view rejector_address,
                                        std::string_view reason);
  // Every stored bridge, whatever its status, in ascending byte order of the id.
  Result<std::vector<ZarnBridge>, ZarnError> list_bridges() const;
  // Removes the bridge stored under exactly this id; none stored is not an error.
  Result<void, ZarnError> remove_bridge(std::string_view bridge_id);
  // The lowest common ancestor of two roles of the organisation.
  Result<Address, ZarnError> compute_bridge_lca(std::string_view role_a, std::string_view role_b);
  // The active bridges whose next review is past, in store order, whatever their status.
  Result<std::vector<ZarnBridge>, ZarnError> overdue_bridges();
  // Auto-approved inside one department; blocked across departments, which only the root's
  // authority may bridge. Only unparsable addresses are errors.
  Result<GovernanceVerdict, ZarnError> verify_bridge_access(std::string_view source_address,
                                                            std::string_view target_address, std::string_view action);

  // ---- permission matrix ----
  // Every role node (rows, in address order) against every operation its role envelope's
  // operational dimension allows or denies (columns, in byte order), each cell the verdict
  // of verifying that action with an empty context and no data source; a verification that
  // errs is a blocked cell with the constraint "error". Never fails.
  RbacMatrix export_rbac_matrix();

  // ---- circuit breaker ----
  // The breaker configuration of the role's effective envelope (role envelopes only).
  BreakerConfig resolve_breaker_config(const Address& role);
  // Nothing when the call may go ahead, else the refusal; an unusable configuration refuses.
  std::optional<std::string> breaker_check(const Address& role, std::string_view operation);
  void breaker_record_outcome(const Address& role, std::string_view operation, bool failed);
  CircuitBreaker& circuit_breaker() { return breaker_; }

  // ---- knowledge access ----
  // The config role id of a node address text or of a config role id; none otherwise.
  std::optional<std::string> resolve_role_id(std::string_view identifier) const;
  // Whether the role (address text or config role id) may read the item now. Never fails:
  // whatever does not end in a grant is a denial.
  AccessDecision check_access(std::string_view identifier, const KnowledgeItem& item, TrustPostureLevel posture);
  // The same at the policy time `now`. `now` moves the time policies are judged at: take it
  // from a clock the caller trusts, never from the request being judged.
  AccessDecision check_access_with_env(std::string_view identifier, const KnowledgeItem& item,
                                       TrustPostureLevel posture, core::UtcNanos now);
  // The breaker and rate window of a subject address text, for the agent layer.
  RateLimitOutcome check_subject_rate_limit(std::string_view subject, std::string_view operation);
  std::optional<std::string> check_subject_circuit_breaker(std::string_view subject, std::string_view operation);
  void record_subject_outcome(std::string_view subject, std::string_view operation, bool failed);

  // The engine's wall clock: designations, held-action times and rate windows read it.
  void set_clock(core::WallClock clock);
  core::UtcNanos now() const;

  // The effective envelope of a role (and task): its ancestors' and its own stored role
  // envelopes composed, or the unconstrained snapshot when none is stored.
  Result<EffectiveEnvelopeSnapshot, ZarnError> effective_envelope(const Address& role,
                                                                   std::optional<std::string_view> task_id);

  // ---- vacancies, clearances, context, explanation, policies ----
  // Whether the role at exactly this address text is vacant now: false when it is not
  // flagged vacant or an acting designation is in force; true when flagged and there is
  // none, it lapsed or the store fails; none when no node has the text.
  std::optional<bool> is_role_vacant(std::string_view role_address) const;
  // The node's suspended flag (designations do not change it); none when no node has it.
  std::optional<bool> is_role_suspended(std::string_view role_address) const;
  // Stores an acting occupant for a vacant or suspended role, replacing an earlier one. The
  // acting occupant must be a config role id. `designated_by` is an attribution the caller
  // vouches for, not an authenticated identity: never take it from an unauthenticated request.
  Result<void, ZarnError> set_vacancy_designation(VacancyDesignation designation);
  Result<std::optional<VacancyDesignation>, ZarnError> get_vacancy_designation(std::string_view role_address) const;
  // Idempotent.
  Result<void, ZarnError> remove_vacancy_designation(std::string_view role_address);

  // Stores the clearance as given, replacing one the role has; the role id must name a role.
  Result<void, ZarnError> grant_clearance(RoleClearance clearance);
  // An active clearance with the NDA signed, for the role the identifier (address text or
  // config role id) resolves to, with the given compartments.
  Result<void, ZarnError> grant_clearance_by_identifier(std::string_view identifier, ClassificationLevel max_clearance,
                                                        std::set<std::string> compartments = {});
  Result<void, ZarnError> revoke_clearance(std::string_view identifier);
  // The role's context now. Neither a clearance that cannot be read nor an envelope that
  // cannot be computed is an error: the first gives no clearance, the second a context that
  // allows no action (with a warning event).
  Result<GovernanceContext, ZarnError> get_context(std::string_view role_address, TrustPostureLevel posture);
  // The envelope stored for the role itself (not the effective one).
  Result<std::optional<RoleEnvelope>, ZarnError> get_role_envelope(std::string_view role_address) const;
  EnvelopeSnapshot envelope_snapshot(std::string_view envelope_id) const;

  // The decision of the access steps alone for the role (no designations, suspension
  // precondition, rate limit or breaker; no side effects), with what each step found. For
  // people, not for enforcement. Never fails.
  ExplainedAccessDecision explain_access(std::string_view identifier, const KnowledgeItem& item,
                                         TrustPostureLevel posture) const;
  // The names along the address's path, or the address with " (not found in org)".
  Result<std::string, ZarnError> describe_address(std::string_view address) const;

  // Stores the policy when some node lies under its source unit and some under its target
  // unit (source checked first); nothing else of it is judged here.
  Result<void, ZarnError> create_ksp(KnowledgeSharePolicy policy);

  const EngineSettings& settings() const { return settings_; }
  // Whether a critical section under the engine's lock ended by an exception; the decisions
  // then refuse to rest on the state.
  bool state_poisoned() const { return mu_.poisoned(); }
  // ---- end of vacancies, clearances, context, explanation, policies ----

  // ---- organisation queries ----
  // A copy of the node stored under exactly this address text.
  std::optional<OrgNode> get_node(std::string_view address_text) const;
  std::vector<RoleSummary> list_roles() const;
  VacancyStatus get_vacancy_status() const;
  const OrgDefinition& definition() const { return definition_; }
  const GovernanceStores& stores() const { return stores_; }
  EnforcementMode enforcement_mode() const;
  void set_enforcement_mode(EnforcementMode mode);

  // `compute_chain_envelope` for callers that speak the plain governance error.
  virtual Result<EffectiveEnvelopeSnapshot, GovernanceError> compute_envelope(std::string_view role_address,
                                                                               std::optional<std::string_view> task_id);
  // `is_envelope_current` for callers that speak the plain governance error: false when none
  // is stored, and false when a stored envelope changed, by version or by content.
  virtual Result<bool, GovernanceError> is_snapshot_current(std::string_view role_address,
                                                            const EffectiveEnvelopeSnapshot& snapshot);

  // The agent layer's gate after a verdict, over the subject-keyed breaker and windows above:
  // the breaker's answer for (role, action); the rate windows', counting the call when they
  // admit it (a hold or block by the window is reported as exceeded, an unparsable role or
  // an unresolvable envelope as failed); and the breaker outcome of the call, `refused`
  // saying whether the rate check objected. Virtual so that tests can stand in for them.
  virtual BreakerCheck check_circuit_breaker(std::string_view role_address, std::string_view action);
  virtual RateLimitCheck check_rate_limit(std::string_view role_address, std::string_view action);
  virtual void record_rate_limit(std::string_view role_address, std::string_view action, bool refused);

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
  struct RateWindow {
    std::vector<vrix::RateLimit> limits;
    std::unique_ptr<vrix::RateLimitTally> tally;
  };
  using RateWindows = std::map<std::pair<std::string, std::string>, RateWindow>;
  enum class ChainKind { NothingStored, Envelope, Failed };
  struct ChainResolution {
    ChainKind kind = ChainKind::NothingStored;
    std::optional<EffectiveEnvelopeSnapshot> snapshot;
    std::string error;
  };

  std::optional<GovernanceVerdict> role_precondition(std::string_view role_address, std::string_view action);
  GovernanceVerdict envelope_verdict(std::string_view role_address, std::string_view action,
                                     const NumericContext& context, const RiskMap* risk,
                                     const std::optional<std::string>& resource);
  // The stored record, read back, when a listener is to hear of it.
  std::optional<HeldAction> record_hold(std::string_view role_address, std::string_view action, const NumericContext& context,
                   const std::optional<std::string>& resource, const GovernanceVerdict& verdict);
  Result<HeldAction, ZarnError> find_held_action(std::uint64_t action_id);
  Result<void, ZarnError> decide_held_action(std::uint64_t action_id, std::string_view operation,
                                             ApprovalState decision);
  ChainResolution resolve_chain(const Address& role);

  // Critical sections under `mu_` take these guards, so that one left by an exception
  // poisons the state, which the decisions then refuse to rest on.
  using StateReadLock = core::PoisonSharedMutex::ReadGuard;
  using StateWriteLock = core::PoisonSharedMutex::WriteGuard;

  mutable core::PoisonSharedMutex mu_;
  std::shared_ptr<const CompiledOrganisation> organisation_;
  OrgDefinition definition_;
  GovernanceStores stores_;
  EnforcementMode enforcement_ = EnforcementMode::Enforce;
  core::WallClock clock_ = core::system_wall_clock();
  HeldActionListener listener_;
  EnvelopeCache cache_;
  core::PoisonMutex<RateWindows> rate_windows_;
  CircuitBreaker breaker_;
  std::vector<infra::CanonicalAnchorEntry> anchors_;  // under `mu_`
  // Makes the state check and the status change of one approval or rejection a single step.
  std::mutex decisions_mu_;
  // The denial every access decision answers once the state is poisoned.
  static AccessDecision poisoned_state_denial();
  // Reads the clearance store; a clearance that cannot be read counts as none.
  ClearanceLookup clearance_lookup() const;

  EngineSettings settings_;
  // A second callback slot, empty from construction; nothing fills it yet.
  HeldActionListener second_listener_;
};

}  // namespace verided::governance
