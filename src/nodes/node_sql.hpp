// What the SQL nodes share with the frame: the resource registry that keeps their pools,
// and statement arguments made from workflow values. Safe from any thread; the default
// registry is made once per process under a one-time initialisation.
#pragma once

#include <memory>
#include <vector>

#include "core/value.hpp"
#include "sql/query.hpp"
#include "workflow/node.hpp"
#include "workflow/resource_registry.hpp"

namespace verided::nodes::node_sql {

// Entries of the process-wide default registry.
inline constexpr std::size_t kDefaultRegistryCapacity = 64;

// The registry the execution context carries; without one, the process-wide default
// registry of the SQL nodes (empty at first, at most 64 entries), the same for every
// such execution.
std::shared_ptr<workflow::ResourceRegistry> resource_registry(const workflow::ExecutionContext& ctx);

// Appends the value as one statement argument: Null, Bool, Integer, Float, String and
// Bytes as themselves; an Array or Object as its compact JSON text.
std::vector<sql::Value>& value_to_sql_argument(std::vector<sql::Value>& arguments, const core::Value& value);

}  // namespace verided::nodes::node_sql
