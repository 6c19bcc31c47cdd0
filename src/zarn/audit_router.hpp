// The two routings of an audit event. The router decides where it persists: the event's
// posture tier picks one store, and an event whose tier has no store is counted and refused.
// The dispatcher decides how it flows: the verdict zone picks a dispatch tier (ephemeral,
// session-buffered, synchronous-durable); every event is appended through the router, and
// Flagged ones are also kept in a bounded session buffer until the session is flushed. The
// dispatcher also verifies the hash chain of one envelope's events across every store.
//
// Router and dispatcher are shared between threads; copies of a dispatcher share its state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "zarn/audit_event.hpp"
#include "zarn/audit_store.hpp"

namespace verided::zarn {

class TieredAuditRouter {
 public:
  using Stores = std::array<std::shared_ptr<TieredAuditStore>, 4>;  // by PostureTier; null: none

  explicit TieredAuditRouter(Stores stores) : stores_(std::move(stores)) {}
  // An in-memory store on each of the four tiers.
  static std::shared_ptr<TieredAuditRouter> build_default_memory();

  Result<void, AuditError> append(const TieredAuditEvent& event);
  std::uint64_t dropped_count() const;
  const Stores& stores() const { return stores_; }
  std::shared_ptr<TieredAuditStore> store(PostureTier tier) const { return stores_[static_cast<std::size_t>(tier)]; }

 private:
  Stores stores_;
  mutable std::mutex dropped_mutex_;
  std::uint64_t dropped_ = 0;
};

enum class AuditTier : std::uint8_t { Tier1Ephemeral, Tier2SessionBuffered, Tier3SynchronousDurable };

// "tier1_ephemeral", "tier2_session_buffered", "tier3_synchronous_durable".
std::string_view audit_tier_label(AuditTier tier);
// "Tier1Ephemeral", ...
std::string_view audit_tier_debug(AuditTier tier);
// AutoApproved ephemeral, Flagged session-buffered, Held and Blocked synchronous-durable.
AuditTier audit_tier_of(GradientZone zone);

// The outcome of walking one envelope's chain: how many events linked, or none at all
// (which is no pass: erased events look the same as a new envelope).
struct ChainVerification {
  std::optional<std::uint64_t> verified;  // at least 1; none: no events
  bool has_events() const { return verified.has_value(); }
};

// The anchor hash of an event: 64 lower-case hex digits of SHA-256 over
// id:sequence:prev_hash:actor:action:ZONE:envelope:outcome:timestamp:metadata.
std::string anchor_hash(const TieredAuditEvent& event);
// The pre-image behind it.
std::string anchor_preimage(const TieredAuditEvent& event);

class TieredAuditDispatcher {
 public:
  static constexpr std::size_t kSessionBufferCap = 10000;
  static constexpr std::size_t kEvictionBatch = 1000;

  explicit TieredAuditDispatcher(std::shared_ptr<TieredAuditRouter> router);
  // Over build_default_memory.
  static TieredAuditDispatcher in_memory();

  Result<AuditTier, AuditError> dispatch_verdict_zone(const TieredAuditEvent& event, GradientZone zone);
  std::size_t flush_session();
  std::size_t session_buffer_size() const;
  std::uint64_t evicted_count() const;
  // Copies of the buffered events, oldest first.
  std::vector<TieredAuditEvent> session_buffer() const;

  // Rows made by from_verdict all carry sequence 0 and the genesis hash, so an envelope
  // holding two of them fails as a sequence gap: a writer that chains rows sets both fields.
  Result<ChainVerification, AuditError> verify_envelope_chain(std::string_view envelope_id) const;

  const std::shared_ptr<TieredAuditRouter>& router() const { return router_; }

 private:
  struct Session {
    mutable std::mutex buffer_mutex;
    std::vector<TieredAuditEvent> buffer;
    mutable std::mutex evicted_mutex;  // taken inside buffer_mutex, never the other way
    std::uint64_t evicted = 0;
  };
  void buffer_flagged(const TieredAuditEvent& event);

  std::shared_ptr<TieredAuditRouter> router_;
  std::shared_ptr<Session> session_;
};

}  // namespace verided::zarn
