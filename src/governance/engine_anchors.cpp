// The engine's append-only chain of canonical audit anchors, guarded by the engine's own
// reader-writer lock: appends write, listing and verification read.
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_anchors_ops {

// Verification passes the anchor's own id in this argument position instead, so a recorded hash
// can only match later if the argument has no effect on the hash value.
constexpr std::string_view kRecordLabel = "engine.record_audit_anchor";

// The failing index doubles as the count of entries that passed before it: a break at index 3
// means anchors 0, 1 and 2 held, so both fields read 3.
AnchorChainVerification failed_at(std::uint64_t index, std::string reason, core::UtcNanos at) {
  AnchorChainVerification v;
  v.status = AnchorChainVerification::Status::Failed;
  v.verified_count = index;
  v.broken_at_seq = index;
  v.first_break_reason = std::move(reason);
  v.verified_at = at;
  return v;
}

}  // namespace engine_anchors_ops

std::string_view AnchorChainVerification::status_text() const {
  switch (status) {
    case Status::Verified: return "verified";
    case Status::Failed: return "failed";
    case Status::NotDetermined: break;
  }
  return "not_determined";
}

// Any hash the caller put in the anchor is replaced by one computed from its input. The input's
// previous_hash is stored as given and is compared with its predecessor in verify_audit_chain.
Result<infra::CanonicalAnchorEntry, std::string> GovernanceEngine::record_audit_anchor(
    infra::CanonicalAnchorEntry anchor) {
  using namespace engine_anchors_ops;
  // Hashing comes before the write lock, so a failed build returns with the chain untouched and
  // readers are not held up by the computation.
  VERIDED_TRY(hash, infra::anchor_hash(anchor.input, kRecordLabel));
  anchor.hash = std::move(*hash);
  StateWriteLock lock(mu_);
  anchors_.push_back(anchor);
  return anchor;
}

std::vector<infra::CanonicalAnchorEntry> GovernanceEngine::iter_audit_anchors() const {
  StateReadLock lock(mu_);
  return anchors_;
}

// An empty chain gives no value; verification expects kGenesisAnchorHash as the first anchor's
// previous_hash.
std::optional<std::string> GovernanceEngine::last_audit_anchor_hash() const {
  StateReadLock lock(mu_);
  if (anchors_.empty()) return std::nullopt;
  return anchors_.back().hash;
}

// The read lock is held for the whole walk, so no append can change the chain midway. The walk
// stops at the first break.
AnchorChainVerification GovernanceEngine::verify_audit_chain() const {
  using namespace engine_anchors_ops;
  StateReadLock lock(mu_);
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  // An empty chain has proved nothing, so it is reported as not determined rather than verified.
  if (anchors_.empty()) return AnchorChainVerification{AnchorChainVerification::Status::NotDetermined, {}, {}, {}, at};
  for (std::size_t i = 0; i < anchors_.size(); ++i) {
    const infra::CanonicalAnchorEntry& anchor = anchors_[i];
    auto hash = infra::anchor_hash(anchor.input, anchor.input.anchor_id);
    if (!hash) return failed_at(i, fmt::format("Anchor {}: canonical-form build failed: {}", i, hash.error()), at);
    // The content is checked before the link, so an altered anchor is reported at its own index
    // and not through its successor's link.
    if (*hash != anchor.hash) return failed_at(i, fmt::format("Anchor {}: hash mismatch", i), at);
    // Anchor 0 must point to the genesis hash, and anchor 2, for instance, to the stored hash of
    // anchor 1, which the previous round has already recomputed and matched.
    const std::string_view expected = i == 0 ? infra::kGenesisAnchorHash : std::string_view(anchors_[i - 1].hash);
    if (anchor.input.previous_hash != expected) {
      return failed_at(i, fmt::format("Anchor {}: previous_hash mismatch", i), at);
    }
  }
  return AnchorChainVerification{AnchorChainVerification::Status::Verified, anchors_.size(), {}, {}, at};
}

}  // namespace verided::governance
