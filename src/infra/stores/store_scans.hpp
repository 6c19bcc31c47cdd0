// The filtered scans of the in-memory stores: the checkpoint ids of one run, the active
// sagas and the execution records matching a query. Each is a lazy ShardedMap scan (see
// sharded_map.hpp for its locking): it tests entries in place and copies only what it yields.
#pragma once

#include <string>
#include <utility>

#include "core/sharded_map.hpp"
#include "infra/stores/store_records.hpp"

namespace verided::infra {

inline auto checkpoint_ids_for_run(const core::ShardedMap<WorkflowCheckpoint>& checkpoints, std::string run_id) {
  return checkpoints.scan([run_id = std::move(run_id)](const std::string& id, const WorkflowCheckpoint& c) {
    return c.run_id == run_id ? std::optional<std::string>(id) : std::nullopt;
  });
}

inline auto active_sagas(const core::ShardedMap<SagaState>& sagas) {
  return sagas.scan([](const std::string&, const SagaState& s) {
    const bool active = static_cast<int>(s.status) % 2 == 0;
    return active ? std::optional<SagaState>(s) : std::nullopt;
  });
}

inline auto matching_executions(const core::ShardedMap<ExecutionRecord>& executions, ExecutionQuery query) {
  return executions.scan([query = std::move(query)](const std::string&, const ExecutionRecord& r) {
    return query.matches(r) ? std::optional<ExecutionRecord>(r) : std::nullopt;
  });
}

}  // namespace verided::infra
