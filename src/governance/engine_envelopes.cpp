// The effective envelope of an address chain as the engine's operations read it, the cache of
// effective envelopes with its invalidations, and the per (subject, operation) rate windows.
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_envelopes_ops {

// Computes the effective envelope of an address from the envelopes stored along its ancestor
// chain, caches envelope snapshots by key, and counts operations against rate limits.
// compute_chain_envelope takes the state lock and returns errors, while resolve_chain takes no
// lock and sorts its result into failed, nothing stored, or an envelope. evaluate_rate_limit
// builds on resolve_chain, keeps the limits naming the operation, and records the call in a tally
// kept per role and operation. The cache guards its entries and index with a mutex of its own,
// apart from the state lock.
std::vector<Address> chain_of(const Address& role) {
  std::vector<Address> chain = role.ancestors();
  chain.push_back(role);
  return chain;
}

// Compares position by position, so the same limits in a different order count as a change and
// make evaluate_rate_limit start a new tally.
bool same_limits(const std::vector<vrix::RateLimit>& a, const std::vector<vrix::RateLimit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].operation != b[i].operation || a[i].max_count != b[i].max_count ||
        a[i].window_seconds != b[i].window_seconds) {
      return false;
    }
  }
  return true;
}

// Filtering by operation also means that a change to another operation's limit does not reset this
// operation's window.
std::vector<vrix::RateLimit> limits_for(const ConstraintEnvelope& envelope, std::string_view operation) {
  std::vector<vrix::RateLimit> kept;
  if (!envelope.dimensions.temporal) return kept;
  for (const auto& limit : envelope.dimensions.temporal->rate_limits) {
    if (limit.operation == operation) kept.push_back(limit);
  }
  return kept;
}

RateLimitOutcome outcome_of(const vrix::EvaluationVerdict& verdict) {
  using Kind = vrix::EvaluationVerdict::Kind;
  switch (verdict.kind) {
    case Kind::Allowed: return {RateLimitOutcome::Kind::WithinLimits, {}};
    case Kind::Denied: return {RateLimitOutcome::Kind::Exceeded, verdict.reason};
    case Kind::Held: return {RateLimitOutcome::Kind::RequiresApproval, verdict.reason};
    // Blocked leaves the switch and shares the final return, which also catches a value outside
    // the enumerators, so an unexpected verdict blocks.
    case Kind::Blocked: break;
  }
  return {RateLimitOutcome::Kind::Blocked, verdict.reason};
}

}  // namespace engine_envelopes_ops

// ---- the cache ----

void EnvelopeCache::put(std::string key, EffectiveEnvelopeSnapshot snapshot) {
  std::unique_lock lock(mu_);
  if (auto found = index_.find(key); found != index_.end()) {
    // Replaced in place: the position stays the same and the index needs no change.
    entries_[found->second].second = std::move(snapshot);
    return;
  }
  // The size before the append is the position the new entry will get: with two entries present it
  // is 2. The index has to copy the key before the next line moves it.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(snapshot));
}

// Returns a copy made under the shared lock, so a later invalidation cannot touch what the caller
// holds.
std::optional<EffectiveEnvelopeSnapshot> EnvelopeCache::get(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  return entries_[found->second].second;
}

void EnvelopeCache::invalidate_role(std::string_view key) {
  std::unique_lock lock(mu_);
  // A key that is not cached costs one lookup, with no scan and no rebuild.
  if (index_.find(key) == index_.end()) return;
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  // Erasing shifts later entries down: with A, B, C at 0, 1, 2, removing A puts B at 0 and C at 1,
  // so the old positions would point to the wrong entry or past the end.
  rebuild_index();
}

void EnvelopeCache::invalidate_subtree(std::string_view prefix) {
  std::unique_lock lock(mu_);
  const auto removed =
      std::erase_if(entries_, [&](const auto& entry) { return std::string_view(entry.first).starts_with(prefix); });
  if (removed > 0) rebuild_index();
}

void EnvelopeCache::invalidate_all() {
  std::unique_lock lock(mu_);
  entries_.clear();
  index_.clear();
}

std::vector<std::string> EnvelopeCache::keys() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// Takes no lock, so the caller must already hold the cache mutex exclusively, as both
// invalidations do.
void EnvelopeCache::rebuild_index() {
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// ---- effective envelopes ----

Result<EffectiveEnvelopeSnapshot, ZarnError> GovernanceEngine::compute_chain_envelope(
    std::string_view role_address, std::optional<std::string_view> task_id) {
  using namespace engine_envelopes_ops;
  auto address = Address::parse(role_address);
  if (!address) return unexpected(ZarnError(std::move(address.error())));
  StateReadLock lock(mu_);
  auto chain = stores_.envelopes->get_stored_role_envelopes(chain_of(*address));
  if (!chain) return unexpected(ZarnError(std::move(chain.error())));
  // Stays empty when no task id is given and also when the store has no envelope for the id; in
  // both cases the result rests on the role chain alone.
  std::optional<TaskEnvelope> task;
  if (task_id) {
    auto found = stores_.envelopes->get_task_envelope(*task_id);
    if (!found) return unexpected(ZarnError(std::move(found.error())));
    task = std::move(*found);
  }
  auto snapshot = compute_stored_effective_envelope(*chain, task ? &*task : nullptr);
  if (!snapshot) return unexpected(ZarnError(std::move(snapshot.error())));
  return std::move(*snapshot);
}

// Folds errors into the result's kind and text, so evaluate_rate_limit can tell a failure, which
// it refuses, from an empty chain, which sets no limit.
GovernanceEngine::ChainResolution GovernanceEngine::resolve_chain(const Address& role) {
  using namespace engine_envelopes_ops;
  auto chain = stores_.envelopes->get_stored_role_envelopes(chain_of(role));
  if (!chain) {
    return {ChainKind::Failed, std::nullopt, fmt::format("ancestor envelope fetch failed: {}", chain.error().message())};
  }
  if (chain->empty()) return {};
  auto snapshot = compute_stored_effective_envelope(*chain, nullptr);
  if (!snapshot) {
    return {ChainKind::Failed, std::nullopt,
            fmt::format("effective-envelope computation failed: {}", snapshot.error().message())};
  }
  return {ChainKind::Envelope, std::move(*snapshot), {}};
}

// ---- rate windows ----

RateLimitOutcome GovernanceEngine::evaluate_rate_limit(const Address& role, std::string_view operation) {
  using namespace engine_envelopes_ops;
  ChainResolution resolved = resolve_chain(role);
  if (resolved.kind == ChainKind::Failed) {
    return {RateLimitOutcome::Kind::EnforcementFailed, fmt::format("envelope resolution failed ({})", resolved.error)};
  }
  if (resolved.kind == ChainKind::NothingStored) return {};
  std::vector<vrix::RateLimit> limits = limits_for(resolved.snapshot->envelope, operation);
  // Returns before the windows are touched, so operations without a limit create no entry in the
  // map.
  if (limits.empty()) return {};

  std::pair<std::string, std::string> key{role.text(), std::string(operation)};
  const core::WallClock clock = clock_;
  auto outcome = rate_windows_.with([&](RateWindows& windows) {
    RateWindow& window = windows[key];
    // A changed list means the envelope changed: the old tallies no longer count.
    if (!window.tally || !same_limits(window.limits, limits)) {
      // The tally is built from the limits before the next line moves them into the window, where
      // they stay for the next comparison.
      window.tally = std::make_unique<vrix::RateLimitTally>(limits, false, clock);
      window.limits = std::move(limits);
    }
    return outcome_of(window.tally->check_and_record(operation));
  });
  // A window state that cannot be reached is reported as failed enforcement, not as within limits.
  if (!outcome) return {RateLimitOutcome::Kind::EnforcementFailed, "window state unavailable (poisoned lock)"};
  return std::move(*outcome);
}

}  // namespace verided::governance
