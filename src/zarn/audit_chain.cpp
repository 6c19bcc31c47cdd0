// Envelope chain verification of the tiered audit trail: gathering one envelope's events
// from every store, ordering them, and walking their hash links.
#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/digest.hpp"
#include "core/result_try.hpp"
#include "crypto/constant_time.hpp"
#include "vrix/canonical.hpp"
#include "zarn/audit_router.hpp"

namespace verided::zarn {

namespace {

// These words go into the text that anchor_preimage builds, so changing one changes the anchor
// hash of each row in that zone. Blocked shares the final return with a value outside the enum.
std::string_view audit_chain_resource(GradientZone zone) {
  switch (zone) {
    case GradientZone::AutoApproved: return "AUTO_APPROVED";
    case GradientZone::Flagged: return "FLAGGED";
    case GradientZone::Held: return "HELD";
    case GradientZone::Blocked: break;
  }
  return "BLOCKED";
}

// Also hashed: zones that let the action go ahead, flagged or not, count as success, and Held
// counts as failure just like Blocked.
std::string_view audit_chain_outcome(GradientZone zone) {
  return zone == GradientZone::AutoApproved || zone == GradientZone::Flagged ? "success" : "failure";
}

// Every event of the envelope, first sighting of each id kept, in chain order.
Result<std::vector<TieredAuditEvent>, AuditError> audit_chain_gather(const TieredAuditRouter& router,
                                                                     std::string_view envelope_id) {
  std::vector<TieredAuditEvent> kept;
  std::set<std::string, std::less<>> seen;
  // Stores are visited in tier order, so when two stores hold the same event id, the copy from the
  // lower slot is the one kept.
  for (const auto& store : router.stores()) {
    if (store == nullptr) continue;
    VERIDED_TRY(events, store->read_all());
    for (TieredAuditEvent& event : *events) {
      // The envelope is checked before the id is recorded; otherwise a row of another envelope
      // could use up an id and hide this envelope's row.
      if (event.envelope_id != envelope_id) continue;
      if (!seen.insert(event.event_id).second) continue;
      kept.push_back(std::move(event));
    }
  }
  // Timestamps are compared as text and only break ties in sequence. Two distinct ids with the
  // same sequence both stay in, and the walk then reports them as a gap.
  std::stable_sort(kept.begin(), kept.end(), [](const TieredAuditEvent& a, const TieredAuditEvent& b) {
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return a.timestamp < b.timestamp;
  });
  return kept;
}

// Returns the message for the first rule the event breaks, or nullopt if it fits. The predecessor
// is ignored at position 0, where the caller has no hash to give yet.
std::optional<std::string> audit_chain_violation(const TieredAuditEvent& event, std::uint64_t position,
                                                 std::string_view envelope_id, const std::string& predecessor) {
  if (event.envelope_id != envelope_id) {
    return fmt::format("envelope mismatch: expected '{}', anchor '{}' carries '{}'", envelope_id, event.event_id,
                       event.envelope_id);
  }
  // Sequences must run 0, 1, 2 without holes or repeats: for 0, 1, 3 the third event is met at
  // position 2 but carries 3.
  if (event.sequence != position) {
    return fmt::format("sequence gap in envelope '{}': expected {}, anchor '{}' carries {}", envelope_id, position,
                       event.event_id, event.sequence);
  }
  if (position == 0) {
    if (!crypto::constant_time_equal(event.prev_hash, kGenesisPrevHash)) {
      return fmt::format("genesis anchor '{}' in envelope '{}' has non-zero prev_hash", event.event_id, envelope_id);
    }
  } else if (!crypto::constant_time_equal(event.prev_hash, predecessor)) {
    return fmt::format(
        "chain break at sequence {} in envelope '{}': anchor '{}' prev_hash does not match predecessor hash",
        event.sequence, envelope_id, event.event_id);
  }
  return std::nullopt;
}

}  // namespace

// The actor is the agent id when one is set, otherwise the role address. Field order, separators
// and the hand-built metadata text are all part of the hash, so any change here breaks the links
// of chains already stored.
std::string anchor_preimage(const TieredAuditEvent& event) {
  const std::string_view actor = event.agent_id ? std::string_view(*event.agent_id) : event.role_address;
  std::string metadata = "{\"role_address\":";
  vrix::canonical::write_ascii_string(event.role_address, metadata);
  metadata += ",\"zarn_action\":";
  vrix::canonical::write_ascii_string(event.action, metadata);
  metadata += '}';
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", event.event_id, event.sequence, event.prev_hash, actor,
                     event.action, audit_chain_resource(event.zone), event.envelope_id,
                     audit_chain_outcome(event.zone), event.timestamp, metadata);
}

std::string anchor_hash(const TieredAuditEvent& event) { return core::sha256_hex(anchor_preimage(event)); }

Result<ChainVerification, AuditError> TieredAuditDispatcher::verify_envelope_chain(std::string_view envelope_id) const {
  VERIDED_TRY(events, audit_chain_gather(*router_, envelope_id));
  if (events->empty()) return ChainVerification{};
  std::string predecessor;
  std::uint64_t position = 0;
  for (const TieredAuditEvent& event : *events) {
    // The walk stops at the first violation, so later breaks in the same envelope are not
    // reported.
    if (auto violation = audit_chain_violation(event, position, envelope_id, predecessor)) {
      return unexpected(AuditError::verification(std::move(*violation)));
    }
    // The hash is recomputed from the row and includes its own prev_hash, so each link depends on
    // all the rows before it.
    predecessor = anchor_hash(event);
    ++position;
  }
  return ChainVerification{position};
}

}  // namespace verided::zarn
