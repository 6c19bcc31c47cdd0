/*
 * Keeps posture ranks, evidence and recoveries in memory, with tenant and agent together as the
 * key. Writes append to per-principal history and per-tenant evidence, and reads derive the level
 * from the newest matching history entry. Once a principal has a recovery, raising its level goes
 * through cooling_off_locked, which needs a verified time token past the waiting period. One mutex
 * guards the maps; the helpers ending in _locked expect it to be held, and the store's own clock
 * is read before it is taken.
 */
#include "dravel/posture_store.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "dravel/record_json.hpp"

namespace verided::dravel {

namespace posture_store_ops {

using Kind = PostureStoreError::Kind;
// 604800 seconds are 7 days, counted from the latest recovered_at.
constexpr auto kCoolingOff = std::chrono::seconds(604800);

// The system clock may tick in coarser units, so its value is converted to the nanosecond type
// used throughout.
core::UtcNanos system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Both identifiers first, before anything is locked or changed.
PostureStoreResult<void> check_principal(std::string_view tenant_id, std::string_view agent_id) {
  if (tenant_id.empty()) return unexpected(PostureStoreError::of(Kind::TenantIdEmpty));
  if (agent_id.empty()) return unexpected(PostureStoreError::of(Kind::AgentIdEmpty));
  return {};
}

// Evidence is filed under the tenant it names, so a mismatch would put one tenant's entry into
// another tenant's list.
PostureStoreResult<void> check_evidence_tenant(const PostureEvidence& evidence, std::string_view tenant_id) {
  if (evidence.tenant_id != tenant_id) return unexpected(PostureStoreError::of(Kind::EvidenceTenantMismatch));
  return {};
}

}  // namespace posture_store_ops

// The only factory here that fills both times, which to_string needs for its cooling-off message.
PostureStoreError PostureStoreError::cooling_off(core::UtcNanos until, core::UtcNanos recovered_at) {
  PostureStoreError error(Kind::CoolingOffActive, {});
  error.until_ = until;
  error.recovered_at_ = recovered_at;
  return error;
}

std::string PostureStoreError::to_string() const {
  switch (kind_) {
    case Kind::TenantIdEmpty: return "tenant_id must not be empty";
    case Kind::AgentIdEmpty: return "agent_id must not be empty";
    case Kind::HistoryWindowUnbounded:
      return "history time-window unbounded \u2014 both `from` and `to` are required";
    case Kind::Io: return fmt::format("posture store I/O error: {}", detail_);
    case Kind::Serialization: return fmt::format("posture store serialization error: {}", detail_);
    case Kind::EvidenceTenantMismatch: return "evidence tenant_id does not match call tenant_id";
    case Kind::CoolingOffActive:
      // The fallbacks stand in when a cooling-off error was made without times; the text then
      // shows the epoch.
      return fmt::format("posture upgrade refused: post-recovery cooling-off active until {} (recovered_at {})",
                         posture_store_time_text(until_.value_or(core::UtcNanos{})),
                         posture_store_time_text(recovered_at_.value_or(core::UtcNanos{})));
    case Kind::TrustedTimeUnavailable:
      return "posture upgrade refused: attested time unavailable for a known-recovered principal (cooling-off holds, "
             "fail-closed)";
  }
  return {};
}

// Turns 2026-03-01T08:15:00Z into "2026-03-01 08:15:00 UTC". Text without a final Z or without a T
// passes through those steps unchanged.
std::string posture_store_time_text(core::UtcNanos at) {
  std::string text = time_text(at);  // 2026-03-01T08:15:00[.fff]Z
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  if (const auto t = text.find('T'); t != std::string::npos) text[t] = ' ';
  return text + " UTC";
}

// Gives each piece of evidence a new random id and stamps it from the system clock, not from the
// clock a store may have been given.
PostureEvidence PostureEvidence::create(std::string tenant_id, std::string agent_id, std::string source,
                                        EvidenceKind kind, core::json::Json details) {
  return PostureEvidence{std::move(tenant_id), std::move(agent_id), std::move(source), std::move(kind),
                         std::move(details), core::Uuid::new_v4().to_string(), posture_store_ops::system_now()};
}

// A missing clock and a failed verification both become an empty result, and the reason is
// dropped. The store answers either one by refusing the upgrade.
std::optional<core::UtcNanos> TrustClockTimeVerifier::verify(const vrix::TrustClockToken& token) {
  if (!clock_) return std::nullopt;
  auto verified = clock_->verify(token);
  if (!verified) return std::nullopt;
  return *verified;
}

std::size_t InMemoryPostureStore::KeyHash::operator()(const std::pair<std::string, std::string>& key) const {
  const std::size_t a = std::hash<std::string>{}(key.first);
  const std::size_t b = std::hash<std::string>{}(key.second);
  // Mixing shifted bits of the first hash into the second makes the order count. A plain
  // exclusive-or would give swapped pairs the same value and 0 for any pair of equal strings.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

InMemoryPostureStore::InMemoryPostureStore(std::shared_ptr<TrustedTimeVerifier> trust_clock, Clock clock)
    : trust_clock_(std::move(trust_clock)), clock_(std::move(clock)) {}

// An injected clock is used when there is one, which lets the store run at chosen times.
core::UtcNanos InMemoryPostureStore::now() const { return clock_ ? clock_() : posture_store_ops::system_now(); }

// The caller must hold mutex_. Walks the history from the last entry added and returns the first
// one not later than the given time. With level 2 at time 10 and level 4 at time 20, asking for 15
// gives 2 and asking for 5 gives none.
std::optional<PostureRank> InMemoryPostureStore::level_at_locked(const Principal& key, core::UtcNanos at) const {
  const auto found = history_.find(key);
  if (found == history_.end()) return std::nullopt;
  for (auto entry = found->second.rbegin(); entry != found->second.rend(); ++entry) {
    if (entry->at <= at) return entry->posture;
  }
  return std::nullopt;
}

// Decides whether a requested level may be set; the caller must hold mutex_. It changes nothing in
// the maps. A principal without recoveries passes at once, and a lower or equal level passes
// without a token, so only a raise after a recovery has to prove the time.
PostureStoreResult<void> InMemoryPostureStore::cooling_off_locked(const Principal& key, PostureRank requested,
                                                                  const std::optional<vrix::TrustClockToken>& token,
                                                                  core::UtcNanos now, bool zero_counts_as_one) {
  using namespace posture_store_ops;
  const auto recovered = recoveries_.find(key);
  if (recovered == recoveries_.end() || recovered->second.empty()) return {};
  core::UtcNanos latest = recovered->second.front().recovered_at;
  // Entries are in order of recording, not of recovered_at, so the latest has to be searched for.
  for (const RecoveryEntry& entry : recovered->second) latest = std::max(latest, entry.recovered_at);
  // A principal with no level at this time is measured as level 1 here, although posture_at
  // reports 0 for it.
  PostureRank current = level_at_locked(key, now).value_or(1);
  // With the flag set, going from 0 to 1 is not a raise and needs no token; without it the same
  // step does need one.
  if (zero_counts_as_one && current == 0) current = 1;
  if (requested <= current) return {};
  // Without a token or a verifier there is no attested time, and the local clock is not used in
  // its place.
  if (!token || !trust_clock_) return unexpected(PostureStoreError::of(Kind::TrustedTimeUnavailable));
  const std::optional<core::UtcNanos> trusted = trust_clock_->verify(*token);
  if (!trusted) return unexpected(PostureStoreError::of(Kind::TrustedTimeUnavailable));
  // Saturates instead of overflowing at the far end of the representable range.
  const core::UtcNanos until = latest > core::UtcNanos::max() - kCoolingOff ? core::UtcNanos::max() : latest + kCoolingOff;
  // The comparison is strict: a verified time exactly equal to until is still refused.
  if (until < *trusted) return {};
  return unexpected(PostureStoreError::cooling_off(until, latest));
}

// Validates, applies the cooling-off rule and then appends to history and evidence. The rule and
// the appends run under one lock, so no recovery can slip in between them.
PostureStoreResult<void> InMemoryPostureStore::record_posture(std::string_view tenant_id, std::string_view agent_id,
                                                              PostureRank posture, PostureEvidence evidence,
                                                              const std::optional<vrix::TrustClockToken>& token) {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return ok;
  if (auto ok = check_evidence_tenant(evidence, tenant_id); !ok) return ok;
  // Read before locking, so an injected clock never runs while the mutex is held. The same instant
  // serves the rule and the history entry.
  const core::UtcNanos began = now();
  std::lock_guard<std::mutex> guard(mutex_);
  Principal key{std::string(tenant_id), std::string(agent_id)};
  if (auto allowed = cooling_off_locked(key, posture, token, began, true); !allowed) return allowed;
  // The history entry takes a copy because the next line moves the evidence into the tenant's
  // list.
  history_[key].push_back(PostureHistoryEntry{key.first, key.second, evidence, began, posture});
  evidence_[evidence.tenant_id].push_back(std::move(evidence));
  return {};
}

PostureStoreResult<PostureRank> InMemoryPostureStore::posture_at(std::string_view tenant_id, std::string_view agent_id,
                                                                 core::UtcNanos at) const {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return unexpected(std::move(ok.error()));
  std::lock_guard<std::mutex> guard(mutex_);
  // An unknown principal, or a time before its first entry, reads as 0 and is not an error.
  return level_at_locked(Principal{std::string(tenant_id), std::string(agent_id)}, at).value_or(0);
}

PostureStoreResult<PostureRank> InMemoryPostureStore::current_posture(std::string_view tenant_id,
                                                                      std::string_view agent_id) const {
  using namespace posture_store_ops;
  // posture_at repeats this check; doing it here as well returns the error before the clock is
  // read.
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return unexpected(std::move(ok.error()));
  return posture_at(tenant_id, agent_id, now());
}

PostureStoreResult<PostureRank> InMemoryPostureStore::posture(std::string_view tenant_id,
                                                              std::string_view agent_id) const {
  return current_posture(tenant_id, agent_id);
}

// Returns entries in the order they were added, with both ends of the window included. When there
// are more than the cap allows, the earliest added are kept and the later ones left out.
PostureStoreResult<std::vector<PostureHistoryEntry>> InMemoryPostureStore::history(std::string_view tenant_id,
                                                                                   std::string_view agent_id,
                                                                                   core::UtcNanos from,
                                                                                   core::UtcNanos to,
                                                                                   std::size_t limit) const {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return unexpected(std::move(ok.error()));
  // A reversed window is reported with the same kind as an unbounded one; from equal to to is
  // accepted and selects that single instant.
  if (from > to) return unexpected(PostureStoreError::of(Kind::HistoryWindowUnbounded));
  // The caller's limit can lower the built-in maximum but not raise it, and 0 gives an empty list.
  const std::size_t cap = std::min(limit, kPostureHistoryLimit);
  std::vector<PostureHistoryEntry> out;
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = history_.find(Principal{std::string(tenant_id), std::string(agent_id)});
  if (found == history_.end()) return out;
  for (const PostureHistoryEntry& entry : found->second) {
    if (out.size() >= cap) break;
    if (entry.at >= from && entry.at <= to) out.push_back(entry);
  }
  return out;
}

// Adds to the tenant's evidence alone; the history stays as it is, so the current level does not
// change.
PostureStoreResult<void> InMemoryPostureStore::append_evidence(PostureEvidence evidence) {
  using namespace posture_store_ops;
  if (auto ok = check_principal(evidence.tenant_id, evidence.agent_id); !ok) return ok;
  std::lock_guard<std::mutex> guard(mutex_);
  evidence_[evidence.tenant_id].push_back(std::move(evidence));
  return {};
}

// Enters a recovery, its evidence and the resulting level together under one lock. From then on a
// raise is subject to the cooling-off rule.
PostureStoreResult<void> InMemoryPostureStore::record_recovery(std::string_view tenant_id, std::string_view agent_id,
                                                               PostureRank posture, RestoreReceipt receipt,
                                                               core::UtcNanos recovered_at, PostureEvidence evidence) {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return ok;
  if (auto ok = check_evidence_tenant(evidence, tenant_id); !ok) return ok;
  // The store's clock dates the history entry, while the caller's recovered_at starts the waiting
  // period; the two may differ.
  const core::UtcNanos clock = now();
  std::lock_guard<std::mutex> guard(mutex_);
  Principal key{std::string(tenant_id), std::string(agent_id)};
  std::vector<RecoveryEntry>& entries = recoveries_[key];
  // A receipt already on record for this principal ends the call before anything is appended, so a
  // retry neither duplicates evidence nor moves the waiting period.
  for (const RecoveryEntry& entry : entries) {
    if (entry.receipt == receipt) return {};  // idempotent per receipt
  }
  // A recovery never raises a principal; without history the cap is shared planning.
  const PostureRank recovered = std::min(posture, level_at_locked(key, clock).value_or(3));
  // A requested 4 at current level 2 is stored as 2; without any history the same 4 is stored as
  // 3.
  entries.push_back(RecoveryEntry{key.first, key.second, std::move(receipt), recovered_at, clock, recovered});
  evidence_[evidence.tenant_id].push_back(evidence);
  history_[key].push_back(PostureHistoryEntry{key.first, key.second, std::move(evidence), clock, recovered});
  return {};
}

PostureStoreResult<std::optional<core::UtcNanos>> InMemoryPostureStore::latest_recovery(
    std::string_view tenant_id, std::string_view agent_id) const {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return unexpected(std::move(ok.error()));
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = recoveries_.find(Principal{std::string(tenant_id), std::string(agent_id)});
  std::optional<core::UtcNanos> latest;
  // No recovery is a normal answer, given as an empty optional rather than an error.
  if (found == recoveries_.end()) return latest;
  for (const RecoveryEntry& entry : found->second) {
    if (!latest || entry.recovered_at > *latest) latest = entry.recovered_at;
  }
  return latest;
}

// Asks the question record_posture asks, but records nothing. It passes false for the last
// argument, so a recovered principal at level 0 needs a token even for level 1. The answer holds
// only at that moment, since the lock is released on return.
PostureStoreResult<void> InMemoryPostureStore::check_upgrade(std::string_view tenant_id, std::string_view agent_id,
                                                             PostureRank posture,
                                                             const std::optional<vrix::TrustClockToken>& token) {
  using namespace posture_store_ops;
  if (auto ok = check_principal(tenant_id, agent_id); !ok) return ok;
  const core::UtcNanos clock = now();
  std::lock_guard<std::mutex> guard(mutex_);
  return cooling_off_locked(Principal{std::string(tenant_id), std::string(agent_id)}, posture, token, clock, false);
}

// Returns a copy, so the caller can read it without the lock and does not see later additions. An
// unknown tenant gives an empty list.
std::vector<PostureEvidence> InMemoryPostureStore::evidence_of(std::string_view tenant_id) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = evidence_.find(std::string(tenant_id));
  return found == evidence_.end() ? std::vector<PostureEvidence>{} : found->second;
}

}  // namespace verided::dravel
