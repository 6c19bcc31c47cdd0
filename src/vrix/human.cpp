/*
 * Keeps holds that wait for a human decision and, with an expiry configuration, retires the
 * overdue ones during a read. pending_holds reads one sweep instant, has take_overdue move the
 * overdue holds out of the pending map, gives them one by one to dispose, then lists what remains.
 * dispose attests the time, signs the canonical record, audits it and stores it through
 * keep_expired. The public calls report a poisoned lock as an error, while dispose ignores one on
 * the expired map.
 */
#include "vrix/human.hpp"

#include <chrono>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vrix/canonical.hpp"
#include "vrix/evidence.hpp"
#include "vrix/text_names.hpp"

namespace verided::vrix::human {

namespace {

using core::json::Json;
using core::json::JsonObject;

VrixError hold_poisoned() { return errors::HumanInterventionError{core::PoisonError::kText}; }

void hold_warn(std::string_view message, std::vector<observability::Field> fields) {
  observability::emit(observability::Level::Warn, kHumanTarget, message, std::move(fields));
}

core::UtcNanos hold_instant(std::chrono::system_clock::time_point t) {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(t);
}

// The flag is true only when the clock both minted a token and verified it. It is signed together
// with the instant, so the two must stay paired.
struct HoldAttestation {
  core::UtcNanos at;
  bool verified;
};

// The attested clock's instant, else the sweep instant marked unverified.
HoldAttestation hold_attest(TrustClock& clock, const std::string& hold_id, core::UtcNanos now) {
  auto token = clock.mint();
  if (!token) {
    hold_warn(
        "attested clock could not mint during expiry; using sweep-clock instant (hold STILL disposed fail-closed, "
        "attested_at_verified=false)",
        {{"hold_id", hold_id}, {"error", token.error().message()}});
    return {now, false};
  }
  auto instant = clock.verify(*token);
  if (!instant) {
    hold_warn(
        "attested clock verify failed during expiry; using sweep-clock instant (hold STILL disposed fail-closed, "
        "attested_at_verified=false)",
        {{"hold_id", hold_id}, {"error", instant.error().message()}});
    return {now, false};
  }
  return {*instant, true};
}

// Has to run after signing, since the event carries the signature. The event id derives from the
// hold id alone. The timestamp is the moment the event is built; the attested instant travels in
// the metadata.
audit::AuditEvent hold_audit_event(const ExpiredHold& e) {
  audit::AuditEvent event;
  event.event_id = "hold-expiry:" + e.hold_id.to_string();
  event.timestamp = hold_instant(std::chrono::system_clock::now());
  event.actor = e.agent_id;
  event.action = "hold_auto_expired";
  event.resource = std::string(text_name(e.capability));
  // Both dispositions are recorded as blocked; the metadata tells a denial from an escalation.
  event.outcome = audit::EventOutcome::Blocked;
  event.metadata = {
      {"disposition", Json(std::string(text_name(e.disposition)))},
      {"hold_id", Json(e.hold_id.to_string())},
      {"deadline", Json(preimage_instant(e.deadline))},
      {"attested_at", Json(preimage_instant(e.attested_at))},
      {"attested_at_verified", Json(e.attested_at_verified)},
      {"expiry_signature", Json(e.expiry_signature.to_hex())},
  };
  return event;
}

}  // namespace

// These words enter the signed record, so changing one would make bytes rebuilt for an old hold
// differ from those signed.
std::string_view text_name(FailSafeDisposition disposition) {
  return disposition == FailSafeDisposition::Deny ? "deny" : "escalate_to_senior";
}

// The reason and submitter are signed but not copied into ExpiredHold, so rebuilding these bytes
// takes the original hold as well as the attested instant and flag. An absent deadline or
// submitter keeps its key.
Result<std::string, VrixError> expiry_record_bytes(const PendingHold& hold, core::UtcNanos attested_at, bool verified) {
  const std::string capability(vrix::text_name(hold.capability));
  const Json record(JsonObject{
      {"action", "expire_hold"},
      {"agent_id", hold.agent_id},
      {"attested_at", preimage_instant(attested_at)},
      {"attested_at_verified", verified},
      {"capability", capability},
      {"deadline", hold.deadline ? Json(preimage_instant(*hold.deadline)) : Json()},
      {"disposition", std::string(text_name(hold.disposition))},
      {"hold_id", hold.hold_id.to_string()},
      {"reviewed", Json(JsonObject{
                       {"agent_id", hold.agent_id},
                       {"capability", capability},
                       {"reason", hold.reason},
                       {"submitted_by", hold.submitted_by ? Json(*hold.submitted_by) : Json()},
                   })},
  });
  return canonical::canonicalize(record);
}

Result<void, VrixError> HoldQueue::submit(PendingHold hold) {
  // A second submit with the same hold id replaces the waiting hold.
  auto r = pending_.with([&](auto& pending) { pending.insert_or_assign(hold.hold_id, std::move(hold)); });
  if (!r) return unexpected(hold_poisoned());
  return {};
}

Result<std::size_t, VrixError> HoldQueue::pending_count() {
  auto n = pending_.with([](auto& pending) { return pending.size(); });
  if (!n) return unexpected(hold_poisoned());
  return *n;
}

Result<std::vector<ExpiredHold>, VrixError> HoldQueue::expired_holds() {
  auto out = expired_.with([](auto& expired) {
    std::vector<ExpiredHold> list;
    // Map order makes the list run by hold id, not by time of expiry.
    for (const auto& [id, hold] : expired) list.push_back(hold);
    return list;
  });
  if (!out) return unexpected(hold_poisoned());
  return std::move(*out);
}

Result<std::vector<PendingHold>, VrixError> HoldQueue::take_overdue(core::UtcNanos now) {
  auto taken = pending_.with([&](auto& pending) {
    std::vector<PendingHold> overdue;
    for (auto it = pending.begin(); it != pending.end();) {
      // A deadline equal to now is overdue: with deadline 100, a sweep at 99 keeps the hold and
      // one at 100 takes it.
      if (it->second.deadline && *it->second.deadline <= now) {
        overdue.push_back(std::move(it->second));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return overdue;
  });
  if (!taken) return unexpected(hold_poisoned());
  return std::move(*taken);
}

Result<void, VrixError> HoldQueue::keep_expired(ExpiredHold expired) {
  auto r = expired_.with([&](auto& map) {
    // Replacing an entry does not grow the map, so only a new id needs room. With 1000 entries
    // kept, it evicts the one with the earliest attested instant, found by a full scan because the
    // map is ordered by id.
    if (map.size() >= kHoldRetention && !map.contains(expired.hold_id)) {
      auto oldest = map.begin();
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.attested_at < oldest->second.attested_at) oldest = it;
      }
      hold_warn("expired hold queue exceeded retention limit, evicted oldest entry",
                {{"max", std::to_string(kHoldRetention)}, {"evicted_hold_id", oldest->first.to_string()}});
      map.erase(oldest);
    }
    map.insert_or_assign(expired.hold_id, std::move(expired));
  });
  if (!r) return unexpected(hold_poisoned());
  return {};
}

async::Task<void> HoldQueue::dispose(PendingHold hold, core::UtcNanos now) {
  const std::string id = hold.hold_id.to_string();
  const HoldAttestation attested = hold_attest(*expiry_->attested_clock, id, now);
  ExpiredHold expired{hold.agent_id, hold.hold_id, Signature{}, hold.deadline.value_or(now), attested.at,
                      hold.disposition, attested.verified, hold.capability};
  // The signed instant and flag must equal those stored in the expired record, or the signature
  // would not match it.
  auto bytes = expiry_record_bytes(hold, attested.at, attested.verified);
  if (bytes) {
    expired.expiry_signature = keys::sign_message(*expiry_->signing_key, *bytes);
  } else {
    hold_warn("expiry payload canonical-encode failed; hold removed (denied) with an unverifiable signature "
              "(attested_at_verified=false)",
              {{"hold_id", id}, {"error", bytes.error().message()}});
    // With no signature to cover the instant, the flag is cleared even if the clock verified it.
    expired.attested_at_verified = false;
  }
  // The event reads the expired record, so it is built before keep_expired moves that record away.
  if (expiry_->audit_sink) {
    auto appending = expiry_->audit_sink->append(hold_audit_event(expired));
    auto appended = co_await std::move(appending);
    if (!appended) {
      hold_warn("failed to append auto-expiry audit event; hold remains disposed",
                {{"hold_id", id}, {"error", appended.error()}});
    }
  }
  // A poisoned expired map loses the record, never the disposal: the hold stays out of the
  // pending set either way.
  (void)keep_expired(std::move(expired));
  hold_warn("hold auto-expired past deadline (fail-safe disposition applied)",
            {{"hold_id", id}, {"disposition", std::string(text_name(hold.disposition))}});
}

Result<std::vector<PendingHold>, VrixError> HoldQueue::list_pending() {
  auto out = pending_.with([](auto& pending) {
    std::vector<PendingHold> list;
    for (const auto& [id, hold] : pending) list.push_back(hold);
    return list;
  });
  if (!out) return unexpected(hold_poisoned());
  return std::move(*out);
}

async::Task<Result<std::vector<PendingHold>, VrixError>> HoldQueue::pending_holds() {
  if (expiry_) {
    // Read once, so the whole sweep is judged against one instant, which is also the fallback when
    // attestation fails.
    const core::UtcNanos now = hold_instant(expiry_->sweep_clock());
    VERIDED_CO_TRY(overdue, take_overdue(now));
    for (PendingHold& hold : *overdue) {
      auto disposing = dispose(std::move(hold), now);
      co_await std::move(disposing);
    }
  }
  // Listed afresh after the awaits, so a hold whose deadline passed during the disposals still
  // appears until a later read takes it.
  co_return list_pending();
}

}  // namespace verided::vrix::human
