#include "events/execution_event.hpp"

namespace verided::events {

namespace {

std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1000000;
}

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
                            {"duration_ms", core::json::Json(whole_millis(e.duration))}};
  }
  core::json::Json operator()(const NodeFailed& e) const {
    return core::json::JsonObject{{"node_id", core::json::Json(e.node_id)},
                            {"type_name", core::json::Json(e.type_name)},
                            {"error", core::json::Json(e.error)}};
  }
  core::json::Json operator()(const WorkflowCompleted& e) const {
    return core::json::JsonObject{{"run_id", core::json::Json(e.run_id)},
                            {"duration_ms", core::json::Json(whole_millis(e.duration))},
                            {"nodes_executed", core::json::Json(e.nodes_executed)}};
  }
};

}  // namespace

std::string_view execution_event_name(const ExecutionEvent& event) {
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
  if (correlation_id) out.correlation_id = *correlation_id;
  return out;
}

async::Task<Result<void, EventBusError>> route_execution_event(std::shared_ptr<DomainEventBus> bus, ExecutionEvent event,
                                                        std::optional<core::Uuid> correlation_id) {
  co_return co_await bus->publish(to_domain_event(event, correlation_id));
}

core::Uuid run_correlation_id(std::string_view run_id) {
  if (auto parsed = core::Uuid::parse(run_id)) return *parsed;
  return core::Uuid::new_v4();
}

}  // namespace verided::events
