// The Redis node family's registration: one in-process store per call, shared by the
// command, pub/sub and stream factories filed there (in that order) and by every node they
// create. A refused name leaves the entry filed first. Call from any thread that owns the
// registry.
#pragma once

#include "workflow/node_registry.hpp"

namespace verided::nodes::redis {

void register_redis_nodes(workflow::NodeRegistry& registry);

}  // namespace verided::nodes::redis
