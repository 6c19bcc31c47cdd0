/*
 * Carries audit events from Python into the tiered dispatcher and reports on its session buffer
 * and envelope chains. A dispatch turns the posture and zone texts into enum values, fills one
 * event from the arguments and hands it over; the answer comes back as a label. The Python object
 * holds a dispatcher handle, and the functions that change state work on a copy of it, which
 * reaches the same router and session. Flushing, the two counters and the repr therefore all see
 * what earlier dispatches left behind.
 */
#include "bindings/python/zarn/zarn_dispatcher.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/zarn/zarn_args.hpp"
#include "zarn/audit_event.hpp"

namespace verided::py {

namespace zarn_dispatcher_ops {

using ::verided::zarn::TieredAuditDispatcher;
using ::verided::zarn::TieredAuditEvent;
using zarn::PyTieredAuditDispatcher;

constexpr const char* kDispatcherDoc =
    "The tiered governance audit: the verdict zone decides how an event flows (ephemeral,\n"
    "session-buffered, synchronous-durable) and the trust posture decides where it persists.\n"
    "\n"
    "Every event is appended to the in-memory store of its posture's audit tier; flagged ones\n"
    "are also buffered for the session until flush_session. Pass the arguments of\n"
    "dispatch_verdict_zone by keyword.";

PyTieredAuditDispatcher dispatcher_in_memory() { return PyTieredAuditDispatcher{TieredAuditDispatcher::in_memory()}; }

Result<std::string, ErrorValue> dispatch(const PyTieredAuditDispatcher& self, std::string event_id,
                                         std::string timestamp, std::string role_address, std::string_view posture,
                                         std::string action, std::string_view zone, std::string reason,
                                         std::string envelope_id, std::optional<std::string> tenant_id) {
  // Both texts are parsed before the event is built, so a bad posture or zone leaves nothing
  // recorded. The posture comes first: when both are bad, its error is the one raised.
  auto level = zarn::parse_posture_level(posture);
  if (!level) return unexpected(std::move(level.error()));
  auto gradient = zarn::parse_gradient_zone(zone);
  if (!gradient) return unexpected(std::move(gradient.error()));
  TieredAuditEvent event;
  event.event_id = std::move(event_id);
  event.timestamp = std::move(timestamp);
  event.role_address = std::move(role_address);
  // The parsed posture is used twice, here and for the tier below, so the event's posture and its
  // storage tier cannot disagree. The zone plays no part in choosing that tier.
  event.posture = *level;
  event.action = std::move(action);
  event.zone = *gradient;
  event.reason = std::move(reason);
  event.tier = ::verided::zarn::posture_tier_of(*level);
  event.tenant_id = std::move(tenant_id);
  event.envelope_id = std::move(envelope_id);
  // `dispatcher` is a handle: copies share the router and the session.
  TieredAuditDispatcher dispatcher = self.dispatcher;
  // The zone is passed beside the event although the event also holds it; both come from the one
  // parsed value and must stay equal.
  auto tier = dispatcher.dispatch_verdict_zone(event, *gradient);
  if (!tier) return unexpected(value_error("dispatch failed: " + tier.error().message()));
  // The label is made from the tier the dispatcher returned, not from event.tier set above.
  return std::string(::verided::zarn::audit_tier_label(*tier));
}

std::uint64_t buffer_size(const PyTieredAuditDispatcher& self) { return self.dispatcher.session_buffer_size(); }
std::uint64_t evicted(const PyTieredAuditDispatcher& self) { return self.dispatcher.evicted_count(); }
// `self` is const, so the flush runs on a copied handle; as the session is shared, the buffer seen
// through `self` is flushed too. The count returned is the one flush_session gives.
std::uint64_t flush(const PyTieredAuditDispatcher& self) {
  TieredAuditDispatcher dispatcher = self.dispatcher;
  return dispatcher.flush_session();
}

// There are three outcomes: a failed walk becomes a ValueError, a walk that finds events returns
// the number linked, and a walk without events returns None. Python callers should test for None
// explicitly and not take it as a verified chain.
Result<std::optional<std::uint64_t>, ErrorValue> verify_chain(const PyTieredAuditDispatcher& self,
                                                              std::string_view envelope_id) {
  auto walked = self.dispatcher.verify_envelope_chain(envelope_id);
  if (!walked) return unexpected(value_error("chain verification failed: " + walked.error().message()));
  return walked->verified;
}

std::string dispatcher_repr(const PyTieredAuditDispatcher& self) {
  return fmt::format("ZarnTieredAuditDispatcher(buffer_size={}, evicted={})", self.dispatcher.session_buffer_size(),
                     self.dispatcher.evicted_count());
}

}  // namespace zarn_dispatcher_ops

ClassDef<zarn::PyTieredAuditDispatcher> PyClass<zarn::PyTieredAuditDispatcher>::define() {
  using namespace zarn_dispatcher_ops;
  // The names in braces follow the order of the C++ parameters after `self` and are the keywords
  // Python callers use, so reordering one side alone would swap arguments of the same type without
  // a compile error. Leaving out tenant_id passes an empty optional.
  return ClassDef<zarn::PyTieredAuditDispatcher>("ZarnTieredAuditDispatcher", kDispatcherDoc)
      .static_method<&dispatcher_in_memory>("in_memory", "A new dispatcher over in-memory stores for all four tiers.")
      .method<&dispatch>("dispatch_verdict_zone",
                         "Appends the event to its tier's store and returns the dispatch tier label; flagged events "
                         "are also buffered.",
                         {"event_id", "timestamp", "role_address", "posture", "action", "zone", "reason",
                          arg("envelope_id", ""), arg("tenant_id", none)})
      .method<&buffer_size>("session_buffer_size", "The number of events in the session buffer.")
      .method<&evicted>("evicted_count", "How many buffered events were dropped at the buffer's cap.")
      .method<&flush>("flush_session", "Empties the session buffer and returns how many events it held.")
      .method<&verify_chain>("verify_envelope_chain",
                             "Walks the envelope's events across the stores: how many linked, or None when there "
                             "are none (which is no pass).",
                             {"envelope_id"})
      .repr<&dispatcher_repr>();
}

}  // namespace verided::py
