// The saga steps' shared registry and the step node the coordinator runs to compensate.
// The registry is process-wide and never cleared; every member is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/sharded_map.hpp"
#include "core/value.hpp"
#include "workflow/node.hpp"

namespace verided::nodes::transaction::detail {

enum class SagaStepEntryStatus { Completed, Failed, Compensated };

struct SagaStepEntry {
  std::string step_id;
  std::string saga_id;
  core::json::Json compensate_action;
  std::optional<core::json::Json> result;
  std::uint64_t execution_time_ms = 0;
  SagaStepEntryStatus status = SagaStepEntryStatus::Completed;
  bool written = false;  // false only for an entry default-made by an insert-if-absent
};

// Keyed "{saga id}:{step id}".
core::ShardedMap<SagaStepEntry>& saga_step_registry();
std::string saga_step_key(std::string_view saga_id, std::string_view step_id);

// Files a completed entry without result (0 ms) for a step the coordinator is about to
// compensate; an entry already under the key is left as it is.
void ensure_step_registered(const std::string& saga_id, const std::string& step_id,
                            const core::json::Json& compensate_action);

// A `SagaStepNode` with the default time limit, as an empty configuration makes one.
std::unique_ptr<workflow::Node> make_default_saga_step_node();

}  // namespace verided::nodes::transaction::detail
