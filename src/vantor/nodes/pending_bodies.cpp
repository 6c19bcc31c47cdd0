// The list, count and bulk bodies until they are built: each call fails plainly.
#include "vantor/nodes/node_bodies.hpp"

#include <fmt/format.h>

namespace verided::vantor::nodes {

namespace {

// One body serves all six kinds because the message takes its operation name from the call's
// traits. The call is held by value, so it outlives the wrapper that started it. The failure is
// returned as a NodeError, and no statement is sent.
async::Task<workflow::NodeResult> not_built(NodeCall call) {
  co_return std::unexpected(workflow::NodeError::execution_failed(
      fmt::format("{} nodes are not available in this build", call.traits().operation)));
}

}  // namespace

// An ordinary function, not a coroutine: it hands on the task of not_built.
async::Task<workflow::NodeResult> run_list(NodeCall call) { return not_built(std::move(call)); }
async::Task<workflow::NodeResult> run_count(NodeCall call) { return not_built(std::move(call)); }
async::Task<workflow::NodeResult> run_bulk_create(NodeCall call) { return not_built(std::move(call)); }
async::Task<workflow::NodeResult> run_bulk_update(NodeCall call) { return not_built(std::move(call)); }
async::Task<workflow::NodeResult> run_bulk_delete(NodeCall call) { return not_built(std::move(call)); }
async::Task<workflow::NodeResult> run_bulk_upsert(NodeCall call) { return not_built(std::move(call)); }

}  // namespace verided::vantor::nodes
