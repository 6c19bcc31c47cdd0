// The engine's nested-run service, which the engine lends to every node it runs through the
// node's ExecutionContext. Each nested run gets an engine runtime of its own: the default
// configuration, its own node permits, no stores, the registry the calling node names. It
// executes on the async threads of the runtime the caller runs on; a caller outside any
// async runtime gets threads started for that one run.
//
// Thread safety: the service holds no state; it may be used from any thread at once.
#pragma once

#include <memory>

#include "workflow/nested_runs.hpp"

namespace verided::engine {

// The service, one for the process. A caller that executes a node outside the engine may
// put it in the node's context to give it the nested runs the engine would.
std::shared_ptr<const workflow::NestedRuns> nested_runs();

}  // namespace verided::engine
