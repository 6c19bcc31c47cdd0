/*
 * Turns execution events into domain events and publishes them. The variant's alternative selects
 * both the event name and, through a visitor, the JSON payload; the name then serves as type and
 * topic, so a handler subscribes to one kind of moment by its name. Durations are held as seconds
 * plus nanoseconds and reach the payload as whole milliseconds.
 */
#include "events/execution_event.hpp"

namespace verided::events {

EventDuration::EventDuration(std::chrono::nanoseconds span) {
  // Has to precede the cast, which would wrap a negative count to a huge unsigned one; returning
  // here leaves both fields at zero.
  if (span.count() <= 0) return;
  const auto count = static_cast<std::uint64_t>(span.count());
  seconds = count / 1000000000;
  nanos = static_cast<std::uint32_t>(count % 1000000000);
}

EventDuration EventDuration::from_millis(std::uint64_t millis) {
  EventDuration d;
  d.seconds = millis / 1000;
  // The remainder is at most 999, so the product stays below one second and fits 32 bits: 1500 ms
  // becomes 1 s and 500000000 ns.
  d.nanos = static_cast<std::uint32_t>(millis % 1000) * 1000000;
  return d;
}

// Cannot overflow for a duration made from milliseconds; a measured span is far below it.
std::uint64_t EventDuration::whole_millis() const { return seconds * 1000 + nanos / 1000000; }

namespace {

// One overload per alternative: std::visit does not compile if a new alternative lacks one.
struct Payload {
  core::json::Json operator()(const WorkflowStarted& e) const {
    return core::json::JsonObject{{"run_id", core::json::Json(e.run_id)}, {"node_count", core::json::Json(e.node_count)}};
  }
  core::json::Json operator()(const NodeStarted& e) const {
    return core::json::JsonObject{{"node_id", core::json::Json(e.node_id)}, {"type_name", core::json::Json(e.type_name)}};
  }
  core::json::Json operator()(const NodeCompleted& e) const {
    return core::json::JsonObject{{"node_id", core::json::Json(e.node_id)},
                            {"type_name", core::json::Json(e.type_name)},
                            {"duration_ms", core::json::Json(e.duration.whole_millis())}};
  }
  core::json::Json operator()(const NodeFailed& e) const {
    return core::json::JsonObject{{"node_id", core::json::Json(e.node_id)},
                            {"type_name", core::json::Json(e.type_name)},
                            {"error", core::json::Json(e.error)}};
  }
  core::json::Json operator()(const WorkflowCompleted& e) const {
    return core::json::JsonObject{{"run_id", core::json::Json(e.run_id)},
                            {"duration_ms", core::json::Json(e.duration.whole_millis())},
                            {"nodes_executed", core::json::Json(e.nodes_executed)}};
  }
};

}  // namespace

std::string_view execution_event_name(const ExecutionEvent& event) {
  // The cases follow the order of alternatives in ExecutionEvent, so reordering the variant
  // changes the names. An alternative appended later would fall into the default and be called
  // "workflow.completed".
  switch (event.index()) {
    case 0: return "workflow.started";
    case 1: return "node.started";
    case 2: return "node.completed";
    case 3: return "node.failed";
    default: return "workflow.completed";
  }
}

DomainEvent to_domain_event(const ExecutionEvent& event, std::optional<core::Uuid> correlation_id) {
  const std::string name(execution_event_name(event));
  DomainEvent out = DomainEvent::create(name, name, std::string(kLifecycleActor), std::visit(Payload{}, event));
  // Replaces the event's own id that create() put there, tying the events of a run together.
  if (correlation_id) out.correlation_id = *correlation_id;
  return out;
}

// The bus must not be null. Parameters are taken by value so that the coroutine owns them while
// publish is suspended.
async::Task<Result<void, EventBusError>> route_execution_event(std::shared_ptr<DomainEventBus> bus, ExecutionEvent event,
                                                        std::optional<core::Uuid> correlation_id) {
  co_return co_await bus->publish(to_domain_event(event, correlation_id));
}

core::Uuid run_correlation_id(std::string_view run_id) {
  // A run id such as "run-7" does not parse and yields a different id on each call, so obtain it
  // once per run and reuse it.
  if (auto parsed = core::Uuid::parse(run_id)) return *parsed;
  return core::Uuid::new_v4();
}

}  // namespace verided::events
