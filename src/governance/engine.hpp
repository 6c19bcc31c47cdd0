// The governance engine as its callers see it: a verdict (a gradient zone with a reason) on
// an action taken by a role address, or an error; and the circuit breakers and rate-limit
// windows it keeps per role, which the agents' outbound-effect gate consults after a
// verdict. The engine keeps its compiled
// organisation behind a reader-writer lock; callers copy the handle out and hold no lock
// across a verdict. Implementations are thread-safe.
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
#include "governance/org_definition.hpp"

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

class GovernanceEngine {
 public:
  // Compiles the organisation through the installed compiler; without one, the error "no
  // governance engine compiler is installed".
  static Result<std::shared_ptr<GovernanceEngine>, GovernanceError> create(const OrgDefinition& organisation);

  explicit GovernanceEngine(std::shared_ptr<const CompiledOrganisation> organisation)
      : organisation_(std::move(organisation)) {}
  virtual ~GovernanceEngine() = default;

  virtual Result<Verdict, GovernanceError> verify_action(std::string_view role_address, std::string_view action,
                                                         const std::map<std::string, double>& context,
                                                         std::optional<double> risk,
                                                         std::optional<std::string_view> resource) = 0;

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
};

}  // namespace verided::governance
