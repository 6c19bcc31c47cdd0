// The engine's write side for envelopes: role and task envelopes stored only when they
// tighten what lies above them, with the cache invalidations that keep computed envelopes
// honest; and the check whether an earlier snapshot still matches what is stored.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"
#include "observability/diag.hpp"
#include "vrix/gradient.hpp"

namespace verided::governance {

namespace engine_writes_ops {

constexpr std::string_view kCacheTarget = "zarn.n2";

// The checks both layers share before any tightening: entries that could never fire, and
// thresholds that could not be compared against.
ZarnError thresholds_refused(const vrix::VrixError& error) {
  return ZarnError::governance(fmt::format(
      "envelope gradient_thresholds cannot be compared against: {}. A threshold that is not finite and ordered in "
      "[0.0, 1.0] silently disables the escalation it configures.",
      error.message()));
}

// Thresholds as a reader took them: refused when they break their rules, else set.
Result<void, ZarnError> adopt_thresholds(ConstraintEnvelope& envelope,
                                         const std::optional<vrix::GradientThresholdsUnchecked>& unchecked) {
  // Without thresholds from a reader, whatever the envelope already carries stays in place, and
  // check_envelope_entries still validates it.
  if (!unchecked) return {};
  auto checked = vrix::GradientThresholds::make(*unchecked);
  if (!checked) return unexpected(thresholds_refused(checked.error()));
  // Assigned only once make has accepted the values, so a refusal leaves the envelope's own
  // thresholds as they were.
  envelope.gradient_thresholds = std::move(*checked);
  return {};
}

// Runs the entry check first, so an envelope with both a bad entry and bad thresholds reports the
// entry. The envelope is taken by mutable reference because adopted thresholds are written into
// it, and the caller then stores that same object.
Result<void, ZarnError> check_envelope_entries(ConstraintEnvelope& envelope,
                                               const std::optional<vrix::GradientThresholdsUnchecked>& unchecked) {
  if (auto entries = validate_envelope_entries(envelope); !entries) return unexpected(std::move(entries.error()));
  if (auto adopted = adopt_thresholds(envelope, unchecked); !adopted) return adopted;
  if (!envelope.gradient_thresholds) return {};
  const auto& g = *envelope.gradient_thresholds;
  // Thresholds can also arrive already set inside the envelope, with nothing unchecked beside
  // them. That path skips GradientThresholds::make above, so the values are validated here
  // whichever way they came.
  if (auto ok = vrix::validate_gradient(g.auto_approve(), g.flag(), g.hold(), g.confidence_threshold()); !ok) {
    return unexpected(thresholds_refused(ok.error()));
  }
  return {};
}

ZarnError widening(std::string text) { return ZarnError(EnvelopeError::widening(std::move(text))); }

// What every envelope write checks first: the role it is for is in the organisation, and
// its entries pass `check_envelope_entries`.
Result<void, ZarnError> check_envelope_write(const CompiledOrganisation* organisation, const std::string& role,
                                             ConstraintEnvelope& envelope,
                                             const std::optional<vrix::GradientThresholdsUnchecked>& unchecked) {
  // With no organisation loaded no role can be found, so a null pointer gives the same
  // RoleNotFound as an unknown address. The null test has to come first because node is called
  // through the pointer.
  if (organisation == nullptr || organisation->node(role) == nullptr) {
    return unexpected(ZarnError(AccessError{AccessError::Kind::RoleNotFound, role}));
  }
  return check_envelope_entries(envelope, unchecked);
}

}  // namespace engine_writes_ops

// Rebuilds the version hash and content digest from the envelopes stored now along the role's
// chain, and compares both with those the snapshot recorded. A malformed address or a failing
// store comes back as an error, not as false, so a caller can tell a stale snapshot from a check
// that could not be made.
Result<bool, ZarnError> GovernanceEngine::is_envelope_current(std::string_view role_address,
                                                              const EffectiveEnvelopeSnapshot& snapshot) {
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  // The chain is the ancestors followed by the role itself, since an envelope stored at any of
  // these addresses counts towards the comparison.
  std::vector<Address> chain = address->ancestors();
  chain.push_back(*address);
  StateReadLock lock(mu_);
  auto stored = stores_.envelopes->get_stored_role_envelopes(chain);
  if (!stored) return unexpected(ZarnError(std::move(stored.error())));
  // With nothing stored along the chain there is nothing for a snapshot to match, so it is
  // reported as not current without hashing an empty list.
  if (stored->empty()) return false;
  // Both values must agree; a match on the version hash alone is not enough when the content
  // digest differs.
  return stored_chain_version_hash(*stored) == snapshot.version_hash &&
         stored_chain_content_digest(*stored) == snapshot.content_digest;
}

// Passing nullopt means the thresholds already inside the envelope are the ones checked and
// stored.
Result<void, ZarnError> GovernanceEngine::set_role_envelope(RoleEnvelope envelope) {
  return set_role_envelope(std::move(envelope), std::nullopt);
}

// Checks the envelope, compares it with the nearest ancestor that has one, stores it, then drops
// the cached results it affects. Each failure before the store call succeeds returns early, with
// the cache untouched.
Result<void, ZarnError> GovernanceEngine::set_role_envelope(
    RoleEnvelope envelope, const std::optional<vrix::GradientThresholdsUnchecked>& unchecked) {
  using namespace engine_writes_ops;
  // Copied out now because the envelope is moved into the store below, while the address is still
  // needed for the cache and the event.
  const std::string role = envelope.role_address.text();
  StateReadLock lock(mu_);
  if (auto ok = check_envelope_write(organisation_.get(), role, envelope.envelope, unchecked); !ok) return ok;
  std::vector<Address> ancestors = envelope.role_address.ancestors();
  // Walks the ancestors from the back of the list and stops at the first one with a stored
  // envelope. If the last ancestor has none and the one before it does, the comparison is made
  // with that one and earlier ancestors are not read. When no ancestor has an envelope, there is
  // nothing to tighten against and the write goes on.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto parent = stores_.envelopes->get_role_envelope(*it);
    if (!parent) return unexpected(ZarnError(std::move(parent.error())));
    if (!*parent) continue;
    if (auto tight = validate_tightening((*parent)->envelope.dimensions, envelope.envelope.dimensions); !tight) {
      return unexpected(widening(fmt::format("role {} widens ancestor {}: {}", role, it->text(), tight.error().message())));
    }
    break;
  }
  if (auto put = stores_.envelopes->put_role_envelope(std::move(envelope)); !put) {
    return unexpected(ZarnError(std::move(put.error())));
  }
  // Must follow a successful put: if the cache were cleared first, it could be refilled from the
  // old envelope. The whole subtree goes because a role envelope also bounds the roles beneath it.
  cache_.invalidate_subtree(role);
  observability::emit(observability::Level::Info, kCacheTarget, "envelope_cache.invalidate_subtree",
                      {{"role", role}, {"trigger", "set_role_envelope"}});
  return {};
}

Result<void, ZarnError> GovernanceEngine::set_task_envelope(TaskEnvelope envelope) {
  return set_task_envelope(std::move(envelope), std::nullopt);
}

// Works like the role write, but the bound is the envelope stored for the task's own role, looked
// up directly instead of by walking ancestors.
Result<void, ZarnError> GovernanceEngine::set_task_envelope(
    TaskEnvelope envelope, const std::optional<vrix::GradientThresholdsUnchecked>& unchecked) {
  using namespace engine_writes_ops;
  const std::string role = envelope.role_address.text();
  StateReadLock lock(mu_);
  if (auto ok = check_envelope_write(organisation_.get(), role, envelope.envelope, unchecked); !ok) return ok;
  auto parent = stores_.envelopes->get_role_envelope(envelope.role_address);
  if (!parent) return unexpected(ZarnError(std::move(parent.error())));
  if (*parent) {
    if (auto tight = validate_tightening((*parent)->envelope.dimensions, envelope.envelope.dimensions); !tight) {
      return unexpected(
          widening(fmt::format("task {} widens role {}: {}", envelope.task_id, role, tight.error().message())));
    }
  }
  if (auto put = stores_.envelopes->put_task_envelope(std::move(envelope)); !put) {
    return unexpected(ZarnError(std::move(put.error())));
  }
  // A task envelope belongs to one role, so clearing that role's entries is enough and the roles
  // beneath it keep theirs.
  cache_.invalidate_role(role);
  observability::emit(observability::Level::Info, kCacheTarget, "envelope_cache.invalidate_role",
                      {{"role", role}, {"trigger", "set_task_envelope"}});
  return {};
}

Result<void, ZarnError> GovernanceEngine::delete_task_envelope(std::string_view task_id) {
  using namespace engine_writes_ops;
  StateReadLock lock(mu_);
  if (auto gone = stores_.envelopes->delete_task_envelope(task_id); !gone) {
    return unexpected(ZarnError(std::move(gone.error())));
  }
  // Only the task id is known here, not the role it belonged to, so no narrower invalidation can
  // be chosen and the whole cache is dropped.
  cache_.invalidate_all();
  observability::emit(observability::Level::Info, kCacheTarget, "envelope_cache.invalidate_all",
                      {{"task_id", std::string(task_id)}, {"trigger", "delete_task_envelope"}});
  return {};
}

}  // namespace verided::governance
