/*
 * Sends each audit event to the store of its posture tier and keeps flagged ones in a session
 * buffer as well. A dispatch first maps the verdict zone to an audit tier, then appends through
 * the router, and buffers only after the append succeeded. The posture tier and the audit tier are
 * separate: the first picks the store, the second decides on buffering. The drop counter, the
 * buffer and the eviction counter each have their own mutex.
 */
#include "zarn/audit_router.hpp"

#include <utility>

#include "observability/diag.hpp"

namespace verided::zarn {

namespace {

using DiagLevel = observability::Level;

// Both tables are indexed by the numeric value of AuditTier, so their order must follow the enum.
constexpr std::array<std::string_view, 3> kAuditTierLabels{"tier1_ephemeral", "tier2_session_buffered",
                                                           "tier3_synchronous_durable"};
constexpr std::array<std::string_view, 3> kAuditTierDebug{"Tier1Ephemeral", "Tier2SessionBuffered",
                                                          "Tier3SynchronousDurable"};

}  // namespace

std::shared_ptr<TieredAuditRouter> TieredAuditRouter::build_default_memory() {
  Stores stores;
  // Slot i holds the store created for tier i, the same mapping append uses to look it up.
  for (std::size_t i = 0; i < stores.size(); ++i) {
    stores[i] = std::make_shared<InMemoryTieredAuditStore>(static_cast<PostureTier>(i));
  }
  return std::make_shared<TieredAuditRouter>(std::move(stores));
}

Result<void, AuditError> TieredAuditRouter::append(const TieredAuditEvent& event) {
  const std::string tier(governance::posture_tier_name(event.tier));
  // The mask keeps the index inside the four slots. The array is not changed after construction,
  // so it is read without a lock.
  const std::shared_ptr<TieredAuditStore>& store = stores_[static_cast<std::size_t>(event.tier) & 3];
  if (store == nullptr) {
    {
      const std::lock_guard lock(dropped_mutex_);
      ++dropped_;
    }
    observability::emit(DiagLevel::Error, "zarn.audit", "zarn.audit.drop no_store_for_tier", {{"tier", tier}});
    return unexpected(AuditError::no_store(event.tier));
  }
  // Emitted before the store is called, so this line records an attempt; only the returned result
  // tells whether the row was kept.
  observability::emit(DiagLevel::Info, "zarn.audit", "zarn.audit.append",
                      {{"tier", tier},
                       {"event_id", event.event_id},
                       {"action", event.action},
                       {"role_address", event.role_address},
                       {"zone", std::string(governance::zone_name(event.zone))}});
  return store->append(event);
}

std::uint64_t TieredAuditRouter::dropped_count() const {
  const std::lock_guard lock(dropped_mutex_);
  return dropped_;
}

std::string_view audit_tier_label(AuditTier tier) { return kAuditTierLabels[static_cast<std::size_t>(tier) % 3]; }
std::string_view audit_tier_debug(AuditTier tier) { return kAuditTierDebug[static_cast<std::size_t>(tier) % 3]; }

// Held, Blocked and a value outside the enum all end in the durable tier, the strictest one.
AuditTier audit_tier_of(GradientZone zone) {
  switch (zone) {
    case GradientZone::AutoApproved: return AuditTier::Tier1Ephemeral;
    case GradientZone::Flagged: return AuditTier::Tier2SessionBuffered;
    case GradientZone::Held:
    case GradientZone::Blocked: break;
  }
  return AuditTier::Tier3SynchronousDurable;
}

TieredAuditDispatcher::TieredAuditDispatcher(std::shared_ptr<TieredAuditRouter> router)
    : router_(std::move(router)), session_(std::make_shared<Session>()) {}

TieredAuditDispatcher TieredAuditDispatcher::in_memory() {
  return TieredAuditDispatcher(TieredAuditRouter::build_default_memory());
}

// The zone argument, not event.zone, decides the tier, while the store still follows event.tier.
Result<AuditTier, AuditError> TieredAuditDispatcher::dispatch_verdict_zone(const TieredAuditEvent& event,
                                                                           GradientZone zone) {
  const AuditTier tier = audit_tier_of(zone);
  observability::emit(DiagLevel::Debug, "zarn.audit.dispatch", "zarn.audit.dispatch.start",
                      {{"event_id", event.event_id},
                       {"zone", std::string(governance::zone_name(zone))},
                       {"tier", std::string(audit_tier_debug(tier))}});
  if (auto appended = router_->append(event); !appended) return unexpected(std::move(appended.error()));
  if (tier == AuditTier::Tier2SessionBuffered) buffer_flagged(event);
  return tier;
}

void TieredAuditDispatcher::buffer_flagged(const TieredAuditEvent& event) {
  // Copied before locking, so the string allocations do not hold up other threads.
  TieredAuditEvent copy = event;
  const std::lock_guard lock(session_->buffer_mutex);
  // Measured before the push: at 10000 events the new one makes 10001, the oldest 1000 go and 9001
  // remain. The next 999 pushes then fit without an eviction.
  const bool full = session_->buffer.size() >= kSessionBufferCap;
  session_->buffer.push_back(std::move(copy));
  if (!full) return;
  // One block move per thousand dispatches instead of one per push.
  session_->buffer.erase(session_->buffer.begin(), session_->buffer.begin() + kEvictionBatch);
  {
    const std::lock_guard evicted_lock(session_->evicted_mutex);
    session_->evicted += kEvictionBatch;
  }
  // Still under the buffer lock, so the reported size is the one this eviction left.
  observability::emit(DiagLevel::Warn, "zarn.audit.dispatch", "zarn.audit.dispatch.buffer_evict",
                      {{"evicted", std::to_string(kEvictionBatch)},
                       {"buffer_size", std::to_string(session_->buffer.size())},
                       {"cap", std::to_string(kSessionBufferCap)}});
}

std::size_t TieredAuditDispatcher::flush_session() {
  std::vector<TieredAuditEvent> taken;
  {
    const std::lock_guard lock(session_->buffer_mutex);
    // Swapping empties the buffer in constant time, and the taken events are destroyed after the
    // lock is released. Only their number is returned, since each was already appended through the
    // router before it was buffered.
    taken.swap(session_->buffer);
  }
  if (!taken.empty()) {
    observability::emit(DiagLevel::Info, "zarn.audit.dispatch", "zarn.audit.dispatch.flush_session",
                        {{"flushed", std::to_string(taken.size())}});
  }
  return taken.size();
}

std::size_t TieredAuditDispatcher::session_buffer_size() const {
  const std::lock_guard lock(session_->buffer_mutex);
  return session_->buffer.size();
}

std::uint64_t TieredAuditDispatcher::evicted_count() const {
  const std::lock_guard lock(session_->evicted_mutex);
  return session_->evicted;
}

std::vector<TieredAuditEvent> TieredAuditDispatcher::session_buffer() const {
  const std::lock_guard lock(session_->buffer_mutex);
  return session_->buffer;
}

}  // namespace verided::zarn
