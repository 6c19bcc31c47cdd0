// A workflow checkpoint of a chosen id, run, level and creation time, for the store tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "infra/stores/workflow_checkpoint.hpp"

namespace verided::infra::testing {

inline WorkflowCheckpoint checkpoint(std::string id, std::string run_id, std::uint64_t level, std::string created_at,
                                     std::vector<std::string> pending = {}) {
  WorkflowCheckpoint c = WorkflowCheckpoint::create(std::move(run_id), "wf");
  c.checkpoint_id = std::move(id);
  c.current_level = level;
  c.created_at = std::move(created_at);
  c.pending_node_ids = std::move(pending);
  return c;
}

}  // namespace verided::infra::testing
