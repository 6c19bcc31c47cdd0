// ExecutionEvent: the five lifecycle moments a run reports (run started, node started,
// completed or failed, run completed), their translation into DomainEvents and
// route_execution_event, which publishes one on a bus. Plain values; the functions are safe
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "events/domain_event.hpp"
#include "events/event_bus.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace verided::events {

inline constexpr std::string_view kLifecycleActor = "verided-runtime";

// How long a node or a run took: whole seconds and the nanoseconds beyond them, so that any
// whole-millisecond count an event may carry (up to 2^64 - 1) is held exactly, which a
// signed nanosecond count cannot do beyond about 292 years.
struct EventDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  EventDuration() = default;
  // A measured span; a negative one counts as zero.
  EventDuration(std::chrono::nanoseconds span);  // NOLINT: implicit, measured spans are the usual source
  static EventDuration from_millis(std::uint64_t millis);
  std::uint64_t whole_millis() const;
  bool operator==(const EventDuration&) const = default;
};

struct WorkflowStarted {
  std::string run_id;
  std::uint64_t node_count = 0;
};
struct NodeStarted {
  std::string node_id;
  std::string type_name;
};
struct NodeCompleted {
  std::string node_id;
  std::string type_name;
  EventDuration duration;
};
struct NodeFailed {
  std::string node_id;
  std::string type_name;
  std::string error;  // the run error's display text
};
struct WorkflowCompleted {
  std::string run_id;
  EventDuration duration;
  std::uint64_t nodes_executed = 0;
};

using ExecutionEvent = std::variant<WorkflowStarted, NodeStarted, NodeCompleted, NodeFailed, WorkflowCompleted>;

// "workflow.started", "node.started", "node.completed", "node.failed", "workflow.completed".
std::string_view execution_event_name(const ExecutionEvent& event);

// The lifecycle DomainEvent: type and topic the event name, actor "verided-runtime", the
// payload of the variant (durations as whole milliseconds), correlation id the given one or
// else the event's own id.
DomainEvent to_domain_event(const ExecutionEvent& event, std::optional<core::Uuid> correlation_id);

// Translates and publishes one event; returns the bus's publish result unchanged.
async::Task<Result<void, EventBusError>> route_execution_event(std::shared_ptr<DomainEventBus> bus, ExecutionEvent event,
                                                        std::optional<core::Uuid> correlation_id);

// The correlation id of a run: its id when the id parses as a UUID (simple, hyphenated,
// braced or URN form), otherwise a fresh random one.
core::Uuid run_correlation_id(std::string_view run_id);

}  // namespace verided::events
