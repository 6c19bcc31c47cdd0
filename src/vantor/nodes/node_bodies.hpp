// The bodies of the generated node kinds: each runs after the entry of generated_node.hpp
// with the call it prepared, builds and runs its statements and turns rows into outputs.
// Each is a coroutine taking its call by value; nothing runs before the first resume.
#pragma once

#include "async/task.hpp"
#include "vantor/nodes/generated_node.hpp"
#include "workflow/node.hpp"

namespace verided::vantor::nodes {

using Body = async::Task<workflow::NodeResult> (*)(NodeCall call);

// The body of the kind.
Body body_of(GeneratedKind kind);

// Single-record bodies.
async::Task<workflow::NodeResult> run_create(NodeCall call);
async::Task<workflow::NodeResult> run_read(NodeCall call);
async::Task<workflow::NodeResult> run_update(NodeCall call);
async::Task<workflow::NodeResult> run_delete(NodeCall call);
async::Task<workflow::NodeResult> run_upsert(NodeCall call);

// List, count and bulk bodies.
async::Task<workflow::NodeResult> run_list(NodeCall call);
async::Task<workflow::NodeResult> run_count(NodeCall call);
async::Task<workflow::NodeResult> run_bulk_create(NodeCall call);
async::Task<workflow::NodeResult> run_bulk_update(NodeCall call);
async::Task<workflow::NodeResult> run_bulk_delete(NodeCall call);
async::Task<workflow::NodeResult> run_bulk_upsert(NodeCall call);

}  // namespace verided::vantor::nodes
